// One box per face out of the many overlapping candidates of a pass.
#pragma once

#include <cstdint>
#include <vector>

#include "detection_box.h"

namespace fl {

enum MergeMode : int32_t { hard = 1, blending = 2 };

// Per-call working lists, kept by the caller so that a pass does not allocate them anew.
struct MergeScratch {
  std::vector<int32_t> grouped;
  std::vector<DetectionBox> group;
};

// Sorts `input` by descending score (in place), groups each unclaimed box with the later boxes whose
// overlap ratio with it (inclusive extents) is strictly above `iouThreshold`, and emits per group the
// seed (hard) or the exp(score)-weighted blend of the group (blending). `output` is cleared first.
// Any other mode writes "wrong type of nms." once and leaves `output` empty.
void mergeDetections(std::vector<DetectionBox>& input, std::vector<DetectionBox>& output, int32_t mode,
                     float iouThreshold, MergeScratch& scratch);

}  // namespace fl
