// The detector network's anchor boxes, one per output row.
#pragma once

#include <cstdint>
#include <vector>

namespace fl {

// Fractions of the network input: x and width of its width, y and height of its height.
struct PriorBox {
  float centerX;
  float centerY;
  float width;
  float height;
};

// Fills the per-axis cell counts (width axis first, rounded up), the per-axis stride copies and the
// priors in network row order: level, cell row, cell column, size.
void buildPriors(const std::vector<int32_t>& inputSize, const std::vector<float>& strides,
                 const std::vector<std::vector<float>>& minBoxes,
                 std::vector<std::vector<float>>& featureMapSizes,
                 std::vector<std::vector<float>>& axisStrides, std::vector<PriorBox>& priors);

}  // namespace fl
