/*
 * Applies a row's four offsets to the prior of the same index, then scales the result to frame
 * pixels. The vector overload forwards to the pointer one, which checks lengths, skips low scores
 * and appends the rest. Earlier candidates stay in the list, so a caller wanting a fresh one
 * clears it first.
 */
#include "box_decoding.h"

#include <cmath>
#include <cstddef>

#include "unit_interval.h"

namespace fl {

void decodeDetections(const std::vector<PriorBox>& priors, int32_t priorCount, const BoxDecoding& decoding,
                      const std::vector<float>& scores, const std::vector<float>& boxes,
                      std::vector<DetectionBox>& candidates) {
  decodeDetections(priors, priorCount, decoding, scores.data(), scores.size(), boxes.data(), boxes.size(),
                   candidates);
}

void decodeDetections(const std::vector<PriorBox>& priors, int32_t priorCount, const BoxDecoding& decoding,
                      const float* scores, size_t scoreCount, const float* boxes, size_t boxCount,
                      std::vector<DetectionBox>& candidates) {
  if (priorCount <= 0) return;
  const size_t count = static_cast<size_t>(priorCount);
  // count is at least 1 here, so an output of zero values returns before its pointer is read.
  if (count > priors.size() || scoreCount < 2 * count || boxCount < 4 * count) return;

  const float frameWidth = static_cast<float>(decoding.imageWidth);
  const float frameHeight = static_cast<float>(decoding.imageHeight);
  for (size_t r = 0; r < count; ++r) {
    const float score = scores[2 * r + 1];
    if (!(score > decoding.scoreThreshold)) continue;  // also drops NaN

    const PriorBox& prior = priors[r];
    const float* d = &boxes[4 * r];
    const float cx = decoding.centerVariance * d[0] * prior.width + prior.centerX;
    const float cy = decoding.centerVariance * d[1] * prior.height + prior.centerY;
    // The exponential gives a factor that is never negative; an offset of 0 keeps the prior's
    // width.
    const float w = std::exp(decoding.sizeVariance * d[2]) * prior.width;
    const float h = std::exp(decoding.sizeVariance * d[3]) * prior.height;

    DetectionBox box;
    // Clamped as fractions, before scaling: cx 0.02 with w 0.1 puts the left edge at -0.03, stored
    // as 0.
    box.x1 = frameWidth * clampUnit(cx - 0.5f * w);
    box.y1 = frameHeight * clampUnit(cy - 0.5f * h);
    box.x2 = frameWidth * clampUnit(cx + 0.5f * w);
    box.y2 = frameHeight * clampUnit(cy + 0.5f * h);
    box.score = clampUnit(score);
    candidates.push_back(box);
  }
}

}  // namespace fl
