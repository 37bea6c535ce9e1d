// The reported points of one face: every coordinate of the 478 points through its own One Euro
// filter, the speed measured in face sizes per second.
#pragma once

#include <array>
#include <cstdint>

#include "one_euro_filter.h"
#include "point3.h"
#include "tracker_settings.h"

namespace fl {

class LandmarkSmoother {
 public:
  // The first frame of a face: reported as found.
  void start(const Point3* raw, int64_t timestampUs, Point3* reported);
  // A later frame. Frames with the same timestamp as the previous one are reported as found.
  void step(const Point3* raw, float faceSize, int64_t timestampUs, const OneEuroParameters& parameters,
            Point3* reported);

 private:
  std::array<OneEuroState, 3 * kLandmarkCount> states_;
  int64_t timestampUs_ = 0;
};

}  // namespace fl
