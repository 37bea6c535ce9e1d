#include "head_pose.h"

#include <cmath>

namespace fl {
namespace {

constexpr double kCrammedRadius = 1e-3;  // in frame widths and heights

}  // namespace

HeadPoseSolver::HeadPoseSolver(const CanonicalFaceModel& model) {
  for (int v = 0; v < kCanonicalVertexCount; ++v) {
    if (model.weights[v] <= 0.0f) continue;
    const int k = weightedCount_++;
    weightedIds_[k] = v;
    weights_[k] = model.weights[v];
    for (int c = 0; c < 3; ++c) source_[k][c] = model.vertices[v][c];
  }
}

FitStatus HeadPoseSolver::solve(const float (*points)[3], int32_t width, int32_t height,
                                double verticalFovDegrees, HeadPose& pose, float (*metricPoints)[3]) {
  if (width <= 0 || height <= 0 || !(verticalFovDegrees > 0.0 && verticalFovDegrees < 180.0)) {
    return FitStatus::kNotFinite;
  }
  constexpr double kPi = 3.14159265358979323846;
  const double near = kPoseNearPlane;
  const double frustumHeight = 2.0 * near * std::tan(verticalFovDegrees * kPi / 360.0);
  const double frustumWidth = frustumHeight * width / height;
  const double left = -0.5 * frustumWidth, bottom = -0.5 * frustumHeight;

  // Normalised screen coordinates onto the near plane, y turned up.
  const int n = kCanonicalVertexCount;
  double meanX = 0.0, meanY = 0.0, depthOffset = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = double(points[i][0]) / width;
    const double y = double(points[i][1]) / height;
    const double z = double(points[i][2]) / width;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return FitStatus::kNotFinite;
    meanX += x;
    meanY += y;
    projected_[i][0] = x * frustumWidth + left;
    projected_[i][1] = (1.0 - y) * frustumHeight + bottom;
    projected_[i][2] = z * frustumWidth;
    depthOffset += projected_[i][2];
  }
  meanX /= n;
  meanY /= n;
  depthOffset /= n;
  double radius2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = double(points[i][0]) / width - meanX, dy = double(points[i][1]) / height - meanY;
    radius2 = std::fmax(radius2, dx * dx + dy * dy);
  }
  if (radius2 < kCrammedRadius * kCrammedRadius) return FitStatus::kCrammed;

  const auto fitWeighted = [&](SimilarityTransform& fit) {
    return fitSimilarity(source_, target_, weights_, weightedCount_, fit);
  };
  // A point of the near plane unprojected to the depth its z gives at this scale, handedness flipped
  // (screen z grows away from the camera, camera z towards it).
  const auto unproject = [&](const double p[3], double scale, double out[3]) {
    const double depth = (p[2] - depthOffset + near) / scale;
    out[0] = p[0] * depth / near;
    out[1] = p[1] * depth / near;
    out[2] = -depth;
  };

  // First pass on the near-plane points themselves: the scale from canonical centimetres to the
  // near plane, i.e. about near / the face's distance.
  SimilarityTransform fit;
  for (int k = 0; k < weightedCount_; ++k) {
    const double* p = projected_[weightedIds_[k]];
    target_[k][0] = p[0];
    target_[k][1] = p[1];
    target_[k][2] = -p[2];
  }
  FitStatus status = fitWeighted(fit);
  if (status != FitStatus::kOk) return status;
  const double firstScale = fit.scale;

  // Second pass: the points unprojected with that depth; what scale is left corrects it.
  for (int k = 0; k < weightedCount_; ++k) unproject(projected_[weightedIds_[k]], firstScale, target_[k]);
  status = fitWeighted(fit);
  if (status != FitStatus::kOk) return status;
  const double metricScale = firstScale * fit.scale;

  // The metric points, and the fit to them that is the pose.
  for (int k = 0; k < weightedCount_; ++k) unproject(projected_[weightedIds_[k]], metricScale, target_[k]);
  status = fitWeighted(fit);
  if (status != FitStatus::kOk) return status;

  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose.matrix[r * 4 + c] = float(fit.scale * fit.rotation[r][c]);
    pose.matrix[r * 4 + 3] = float(fit.translation[r]);
  }
  pose.matrix[12] = pose.matrix[13] = pose.matrix[14] = 0.0f;
  pose.matrix[15] = 1.0f;
  pose.angles = headAngles(fit.rotation);

  if (metricPoints != nullptr) {
    // Back through the pose: R^T (p - t) / s.
    for (int i = 0; i < n; ++i) {
      double p[3];
      unproject(projected_[i], metricScale, p);
      for (int k = 0; k < 3; ++k) p[k] -= fit.translation[k];
      for (int c = 0; c < 3; ++c) {
        const double v = fit.rotation[0][c] * p[0] + fit.rotation[1][c] * p[1] + fit.rotation[2][c] * p[2];
        metricPoints[i][c] = float(v / fit.scale);
      }
    }
  }
  return FitStatus::kOk;
}

}  // namespace fl
