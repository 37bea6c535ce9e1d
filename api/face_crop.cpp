#include "face_crop.h"

#include <algorithm>

namespace fl {

namespace {
// Boxes are clamped to the frame, so a square side is at most 1.2 x (longer side + 1), truncated.
int64_t largestSide(const TurnedFrame& frame) {
  const int64_t longer = std::max(frame.width, frame.height);
  return (longer + 1) * 6 / 5 + 2;
}
}  // namespace

bool sampleFaceSquare(TurnedResize& sampler, const TurnedFrame& frame, const FaceRect& square, int32_t side,
                      uint8_t* input) {
  const int64_t limit = largestSide(frame);
  if (square.width <= 0 || square.height <= 0 || square.width > limit || square.height > limit) return false;
  const SampleRegion region{square.x, square.y, square.width, square.height};
  return sampler.sample(frame, region, side, side, input);
}

}  // namespace fl
