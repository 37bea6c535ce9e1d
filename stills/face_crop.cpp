#include "face_crop.h"

namespace fl {

// The square is taken as it comes: whatever the detector's boxes are clamped to, sampling reads
// only frame pixels and allocates nothing of the square's size, so any position and any positive
// size is safe here.
bool sampleFaceSquare(RegionResize& sampler, const PixelSource& frame, const FaceRect& square, int32_t side,
                      uint8_t* input) {
  if (square.width <= 0 || square.height <= 0) return false;
  const SampleRegion region{square.x, square.y, square.width, square.height};
  return sampler.sample(frame, region, side, side, input);
}

}  // namespace fl
