/*
 * Stretches the whole frame to the detector's fixed input size, without keeping its aspect ratio.
 */
#include "frame_intake.h"

namespace fl {

bool sampleDetectorInput(RegionResize& sampler, const PixelSource& frame, uint8_t* input) {
  const SampleRegion whole{0, 0, frame.width, frame.height};
  return sampler.sample(frame, whole, kDetectorInputWidth, kDetectorInputHeight, input);
}

}  // namespace fl
