// Network rows -> candidate face boxes in frame pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detection_box.h"
#include "prior_boxes.h"

namespace fl {

struct BoxDecoding {
  float scoreThreshold;  // a prior counts only when its face score is strictly greater
  float centerVariance;
  float sizeVariance;
  int32_t imageWidth;  // frame the boxes are scaled to; each axis on its own
  int32_t imageHeight;
};

// Appends one box per prior whose face score (scores[2r + 1]) passes, in ascending prior order.
// Decodes nothing when either output is shorter than the first priorCount rows need, or when
// priorCount exceeds the prior table.
void decodeDetections(const std::vector<PriorBox>& priors, int32_t priorCount, const BoxDecoding& decoding,
                      const std::vector<float>& scores, const std::vector<float>& boxes,
                      std::vector<DetectionBox>& candidates);
// The same on outputs read in place: scoreCount and boxCount values at scores and boxes.
void decodeDetections(const std::vector<PriorBox>& priors, int32_t priorCount, const BoxDecoding& decoding,
                      const float* scores, size_t scoreCount, const float* boxes, size_t boxCount,
                      std::vector<DetectionBox>& candidates);

}  // namespace fl
