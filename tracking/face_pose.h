// The head pose of every tracked face, from the points the tracker reports for it.
#pragma once

#include <cstdint>
#include <memory>

#include "head_pose.h"

namespace fl {

struct TrackerSettings;
struct TrackerState;

struct FacePose {
  bool valid = false;  // false when pose is off or the fit refused the face
  HeadPose pose{};
  bool hasMetricPoints = false;
  float metricPoints[kCanonicalVertexCount][3];
};

// The solver for the embedded canonical face, or null when its bytes were refused (then every
// face's pose stays invalid).
std::unique_ptr<HeadPoseSolver> makeHeadPoseSolver();

// Fills the pose of each face of `state` from its reported points in a frame of width x height.
void estimateFacePoses(HeadPoseSolver* solver, const TrackerSettings& settings, int32_t width, int32_t height,
                       TrackerState& state);

}  // namespace fl
