/*
 * Turns the tracker's state into the host's array of FtFace. writeTrackedFaces sorts indices
 * instead of faces, so the state stays as it is, and writeFace fills one entry per index. A pose
 * or metric points the face lacks are zeroed, so a reused array keeps nothing from an earlier
 * frame.
 */
#include "tracker_results.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace fl {

namespace {

void writeFace(const TrackedFace& tracked, FtFace& face) {
  face.id = tracked.id;
  face.score = tracked.score;
  face.crop.center_x = tracked.crop.centerX;
  face.crop.center_y = tracked.crop.centerY;
  face.crop.size = tracked.crop.size;
  // The rotation is held in radians: 0.5 goes out as about 28.65 degrees.
  face.crop.rotation_degrees = tracked.crop.rotation * static_cast<float>(180.0 / M_PI);
  for (int32_t i = 0; i < FT_POINT_COUNT; ++i) {
    face.points[i][0] = tracked.reported[i].x;
    face.points[i][1] = tracked.reported[i].y;
    face.points[i][2] = tracked.reported[i].z;
  }
  std::memset(&face.pose, 0, sizeof(face.pose));
  face.has_metric_points = 0;
  std::memset(face.metric_points, 0, sizeof(face.metric_points));
  if (tracked.pose.valid) {
    face.pose.valid = 1;
    std::memcpy(face.pose.matrix, tracked.pose.pose.matrix, sizeof(face.pose.matrix));
    face.pose.yaw_degrees = static_cast<float>(tracked.pose.pose.angles.yawDegrees);
    face.pose.pitch_degrees = static_cast<float>(tracked.pose.pose.angles.pitchDegrees);
    face.pose.roll_degrees = static_cast<float>(tracked.pose.pose.angles.rollDegrees);
  }
  if (tracked.pose.hasMetricPoints) {
    face.has_metric_points = 1;
    std::memcpy(face.metric_points, tracked.pose.metricPoints, sizeof(face.metric_points));
  }
}

}  // namespace

int32_t writeTrackedFaces(const TrackerState& state, FtFace* faces, int32_t capacity) {
  // state.count must not exceed kMaxTrackedFaces, the length of this array.
  std::array<int32_t, kMaxTrackedFaces> order;
  for (int32_t i = 0; i < state.count; ++i) order[i] = i;
  std::sort(order.begin(), order.begin() + state.count, [&state](int32_t a, int32_t b) {
    // Ids count up in the order faces are taken up: the face tracked longest comes first.
    return state.faces[a].id < state.faces[b].id;
  });
  // Three faces and a capacity of 2 give the two lowest ids and return 2; at capacity 0 faces is
  // not touched.
  const int32_t written = std::min(capacity, state.count);
  for (int32_t i = 0; i < written; ++i) writeFace(state.faces[order[i]], faces[i]);
  return written;
}

}  // namespace fl
