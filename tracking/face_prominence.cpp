/*
 * Scores a detector box by size, visibility and nearness to the centre; the tracker queues each
 * detection's new faces by it, highest first.
 */
#include "face_prominence.h"

#include <algorithm>
#include <cmath>

namespace fl {

float faceProminence(const DetectionBox& box, int32_t frameWidth, int32_t frameHeight) {
  const float width = box.x2 - box.x1;
  const float height = box.y2 - box.y1;
  // Negated so that NaN sides also give 0, ahead of the division by the area.
  if (!(width > 0.0f && height > 0.0f)) return 0.0f;
  // Pixel indices: the frame's pixels span -0.5 .. size - 0.5.
  const float insideWidth = std::min(box.x2, frameWidth - 0.5f) - std::max(box.x1, -0.5f);
  const float insideHeight = std::min(box.y2, frameHeight - 0.5f) - std::max(box.y1, -0.5f);
  // Clamped separately, since two negative extents would multiply to a positive share.
  const float inside = std::max(0.0f, insideWidth) * std::max(0.0f, insideHeight) / (width * height);
  const float dx = 0.5f * (box.x1 + box.x2) - 0.5f * (frameWidth - 1);
  const float dy = 0.5f * (box.y1 + box.y2) - 0.5f * (frameHeight - 1);
  const float halfDiagonal = 0.5f * std::hypot(static_cast<float>(frameWidth), static_cast<float>(frameHeight));
  const float offCentre = std::min(1.0f, std::hypot(dx, dy) / halfDiagonal);
  // Squared, a half-visible box keeps a quarter of its score.
  return std::sqrt(width * height) * inside * inside * (1.0f - 0.5f * offCentre);
}

}  // namespace fl
