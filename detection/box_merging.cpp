/*
 * Reduces overlapping boxes to one per group in a greedy pass. The best box not yet grouped
 * becomes the seed, and later boxes join by their overlap with that seed alone, not with other
 * members. The scratch flags keep a box from joining twice, and the scratch group is refilled for
 * each seed.
 */
#include "box_merging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fl {

namespace {

DetectionBox blend(const std::vector<DetectionBox>& group) {
  float total = 0.0f;
  // The weights are divided by this total so they sum to about 1: scores 0.9 and 0.6 give 2.46 and
  // 1.82, so rates of 0.57 and 0.43.
  for (const DetectionBox& box : group) total = total + std::exp(box.score);
  DetectionBox sum{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (const DetectionBox& box : group) {
    const float rate = std::exp(box.score) / total;
    sum.x1 = rate * box.x1 + sum.x1;
    sum.y1 = rate * box.y1 + sum.y1;
    sum.x2 = rate * box.x2 + sum.x2;
    sum.y2 = rate * box.y2 + sum.y2;
    sum.score = box.score * rate + sum.score;
  }
  return sum;
}

}  // namespace

void mergeDetections(std::vector<DetectionBox>& input, std::vector<DetectionBox>& output, int32_t mode,
                     float iouThreshold, MergeScratch& scratch) {
  output.clear();
  // The order makes each seed the highest score of its group and lets the inner loop look only
  // forward.
  std::sort(input.begin(), input.end(),
            [](const DetectionBox& a, const DetectionBox& b) { return a.score > b.score; });

  const int32_t n = static_cast<int32_t>(input.size());
  scratch.grouped.assign(input.size(), 0);
  for (int32_t i = 0; i < n; ++i) {
    if (scratch.grouped[i]) continue;
    const DetectionBox& seed = input[i];
    scratch.group.clear();
    scratch.group.push_back(seed);
    scratch.grouped[i] = 1;
    const float area0 = ((seed.x2 - seed.x1) + 1.0f) * ((seed.y2 - seed.y1) + 1.0f);

    for (int32_t j = i + 1; j < n; ++j) {
      if (scratch.grouped[j]) continue;
      const DetectionBox& other = input[j];
      const float left = std::max(seed.x1, other.x1);
      const float top = std::max(seed.y1, other.y1);
      const float right = std::min(seed.x2, other.x2);
      const float bottom = std::min(seed.y2, other.y2);
      const float ih = (bottom - top) + 1.0f;
      const float iw = (right - left) + 1.0f;
      // Without this test, a box apart on both axes would have two negative extents whose product
      // is a positive intersection.
      if (ih <= 0.0f || iw <= 0.0f) continue;
      const float inter = iw * ih;
      const float area1 = ((other.x2 - other.x1) + 1.0f) * ((other.y2 - other.y1) + 1.0f);
      // Intersection over union: 10 x 10 boxes shifted by 5 in x share 50, giving 50 / (200 - 50)
      // = 0.33.
      const float ratio = inter / ((area1 + area0) - inter);
      if (ratio > iouThreshold) {
        scratch.grouped[j] = 1;
        scratch.group.push_back(other);
      }
    }

    if (mode == hard) {
      output.push_back(scratch.group.front());
    } else if (mode == blending) {
      output.push_back(blend(scratch.group));
    } else {
      // An unknown mode is the caller's fault; the host's process must go on, so give no boxes.
      std::printf("wrong type of nms.");
      std::fflush(stdout);
      output.clear();
      return;
    }
  }
}

}  // namespace fl
