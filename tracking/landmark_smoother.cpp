#include "landmark_smoother.h"

#include <algorithm>

namespace fl {

void LandmarkSmoother::start(const Point3* raw, int64_t timestampUs, Point3* reported) {
  // The points are walked as one flat run of floats, which needs Point3 to be three floats without
  // padding.
  const float* values = &raw[0].x;
  for (int32_t i = 0; i < 3 * kLandmarkCount; ++i) oneEuroStart(states_[i], values[i]);
  std::copy(raw, raw + kLandmarkCount, reported);
  timestampUs_ = timestampUs;
}

void LandmarkSmoother::step(const Point3* raw, float faceSize, int64_t timestampUs,
                            const OneEuroParameters& parameters, Point3* reported) {
  if (timestampUs <= timestampUs_ || !(faceSize > 0.0f)) {
    // No time has passed: there is no speed to judge by; the filter starts again from here.
    start(raw, timestampUs, reported);
    return;
  }
  // Unsigned: timestamps from both ends of int64 are more than its range apart.
  const uint64_t elapsedUs = static_cast<uint64_t>(timestampUs) - static_cast<uint64_t>(timestampUs_);
  const float elapsed = static_cast<float>(elapsedUs) * 1e-6f;
  const float* values = &raw[0].x;
  float* out = &reported[0].x;
  for (int32_t i = 0; i < 3 * kLandmarkCount; ++i) {
    out[i] = oneEuroStep(states_[i], values[i], elapsed, faceSize, parameters);
  }
  timestampUs_ = timestampUs;
}

}  // namespace fl
