/*
 * Lays a grid of cells over the network input for each stride and puts one prior per box size at
 * every cell centre. The decoder pairs priors with network rows by index alone, so the nesting of
 * the loops must not change. An input size with fewer than two axes leaves all three outputs
 * empty.
 */
#include "prior_boxes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "unit_interval.h"

namespace fl {

void buildPriors(const std::vector<int32_t>& inputSize, const std::vector<float>& strides,
                 const std::vector<std::vector<float>>& minBoxes,
                 std::vector<std::vector<float>>& featureMapSizes,
                 std::vector<std::vector<float>>& axisStrides, std::vector<PriorBox>& priors) {
  featureMapSizes.clear();
  axisStrides.clear();
  priors.clear();
  if (inputSize.size() < 2) return;

  for (int32_t size : inputSize) {
    std::vector<float> cells;
    cells.reserve(strides.size());
    // Rounding up keeps the partly covered last cell: 240 / 64 = 3.75 gives 4 rows.
    for (float stride : strides) cells.push_back(std::ceil(static_cast<float>(size) / stride));
    featureMapSizes.push_back(std::move(cells));
  }
  for (size_t axis = 0; axis < inputSize.size(); ++axis) axisStrides.push_back(strides);

  const float inputWidth = static_cast<float>(inputSize[0]);
  const float inputHeight = static_cast<float>(inputSize[1]);
  const size_t levels = std::min(minBoxes.size(), strides.size());
  for (size_t k = 0; k < levels; ++k) {
    // The scale stays unrounded, so row 3 of those 4 is centred at 3.5 / 3.75 = 0.93.
    const float scaleW = inputWidth / axisStrides[0][k];
    const float scaleH = inputHeight / axisStrides[1][k];
    // Counters go through float32 so the comparison with the (float) cell count is exact.
    for (int32_t j = 0; static_cast<float>(j) < featureMapSizes[1][k]; ++j) {
      const float centerY = (static_cast<float>(j) + 0.5f) / scaleH;
      for (int32_t i = 0; static_cast<float>(i) < featureMapSizes[0][k]; ++i) {
        const float centerX = (static_cast<float>(i) + 0.5f) / scaleW;
        for (float size : minBoxes[k]) {
          // A size may exceed one side of the input: 256 on a height of 240 is 1.07, stored as 1.
          priors.push_back({clampUnit(centerX), clampUnit(centerY), clampUnit(size / inputWidth),
                            clampUnit(size / inputHeight)});
        }
      }
    }
  }
}

}  // namespace fl
