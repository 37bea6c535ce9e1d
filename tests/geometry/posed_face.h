// Synthetic faces for the pose tests: the canonical face turned, scaled and moved, and what the
// face-mesh network would report for it in a frame.
#pragma once

#include <cmath>
#include <vector>

#include "canonical_face_model.h"
#include "head_pose.h"

namespace fltest {

struct Rotation {
  double m[3][3];
};

inline Rotation multiply(const Rotation& a, const Rotation& b) {
  Rotation r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  }
  return r;
}

// R = Rz(roll) Ry(yaw) Rx(-pitch): the convention of head_angles.h.
inline Rotation fromAngles(double yawDegrees, double pitchDegrees, double rollDegrees) {
  const double d = 3.14159265358979323846 / 180.0;
  const double a = -pitchDegrees * d, b = yawDegrees * d, c = rollDegrees * d;
  const Rotation x{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
  const Rotation y{{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}};
  const Rotation z{{{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}}};
  return multiply(z, multiply(y, x));
}

// The 468 points, in pixels of a width x height frame, of the canonical face posed by s R + t in
// camera space (t z negative), seen through the pose camera. z is what the network gives: depth
// relative to the face's mean depth, in the scale of x at that depth.
inline std::vector<float> screenPoints(const fl::CanonicalFaceModel& model, const Rotation& r, double scale,
                                       const double t[3], int width, int height, double fovDegrees) {
  const double frustumHeight = 2.0 * fl::kPoseNearPlane * std::tan(fovDegrees * 3.14159265358979323846 / 360.0);
  const double frustumWidth = frustumHeight * width / height;
  std::vector<double> camera(fl::kCanonicalVertexCount * 3);
  double meanDepth = 0.0;
  for (int i = 0; i < fl::kCanonicalVertexCount; ++i) {
    for (int k = 0; k < 3; ++k) {
      const auto& v = model.vertices[i];
      camera[i * 3 + k] = scale * (r.m[k][0] * v[0] + r.m[k][1] * v[1] + r.m[k][2] * v[2]) + t[k];
    }
    meanDepth -= camera[i * 3 + 2] / fl::kCanonicalVertexCount;
  }
  std::vector<float> points(fl::kCanonicalVertexCount * 3);
  for (int i = 0; i < fl::kCanonicalVertexCount; ++i) {
    const double depth = -camera[i * 3 + 2];
    const double xNear = camera[i * 3] * fl::kPoseNearPlane / depth;
    const double yNear = camera[i * 3 + 1] * fl::kPoseNearPlane / depth;
    const double zNear = (depth - meanDepth) * fl::kPoseNearPlane / meanDepth;
    points[i * 3] = float((xNear / frustumWidth + 0.5) * width);
    points[i * 3 + 1] = float((0.5 - yNear / frustumHeight) * height);
    points[i * 3 + 2] = float(zNear / frustumWidth * width);
  }
  return points;
}

}  // namespace fltest
