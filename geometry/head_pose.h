// The head's pose from the face-mesh points of one face: the points are taken from the screen into
// metric space through a virtual pinhole camera over the whole frame, then the canonical face is
// fitted to them (weighted Procrustes, see similarity_fit.h).
//
// Camera: vertical field of view as given (63 degrees by default), near plane 1, far plane
// 10,000 (centimetres), screen origin at the top-left corner; camera space x right, y up, the
// camera looking down -z.
#pragma once

#include <array>
#include <cstdint>

#include "canonical_face_model.h"
#include "head_angles.h"
#include "similarity_fit.h"

namespace fl {

constexpr double kPoseNearPlane = 1.0;
constexpr double kPoseFarPlane = 10000.0;
constexpr double kDefaultVerticalFovDegrees = 63.0;

struct HeadPose {
  // Canonical face (cm) to camera space, row-major: [row * 4 + column]; s R in the upper 3x3,
  // translation (cm) in the last column, bottom row 0 0 0 1.
  float matrix[16];
  HeadAngles angles;
};

class HeadPoseSolver {
 public:
  explicit HeadPoseSolver(const CanonicalFaceModel& model);

  // points: the first 468 face-mesh points of one face, x and y in pixels of a frame of
  // width x height (top-left origin), z in the same scale as x. On kOk `pose` holds the pose and,
  // when metricPoints is not null, it gets the 468 points in the canonical face's centimetres
  // (the metric points taken back through the pose). On a refusal nothing is written.
  // Nothing is allocated.
  FitStatus solve(const float (*points)[3], int32_t width, int32_t height, double verticalFovDegrees,
                  HeadPose& pose, float (*metricPoints)[3] = nullptr);

 private:
  // Only the weighted vertices take part in the fits; the others are needed for metric points.
  int weightedCount_ = 0;
  std::array<int, kCanonicalVertexCount> weightedIds_{};
  double weights_[kCanonicalVertexCount] = {};
  double source_[kCanonicalVertexCount][3] = {};
  // Scratch for one face.
  double projected_[kCanonicalVertexCount][3] = {};
  double target_[kCanonicalVertexCount][3] = {};
};

}  // namespace fl
