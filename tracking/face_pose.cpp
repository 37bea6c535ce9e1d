/*
 * Turns each tracked face's reported points into a head pose with one shared solver; without a
 * solver, or with pose switched off, every pose is marked invalid.
 */
#include "face_pose.h"

#include "embedded_face_model.h"
#include "face_tracker.h"

namespace fl {

std::unique_ptr<HeadPoseSolver> makeHeadPoseSolver() {
  const CanonicalFaceModel* model = embeddedFaceModel();
  return model != nullptr ? std::make_unique<HeadPoseSolver>(*model) : nullptr;
}

void estimateFacePoses(HeadPoseSolver* solver, const TrackerSettings& settings, int32_t width, int32_t height,
                       TrackerState& state) {
  for (int32_t i = 0; i < state.count; ++i) {
    TrackedFace& face = state.faces[i];
    // Cleared before the early exit, because a face carried over from the previous frame still
    // holds that frame's pose.
    face.pose.valid = false;
    face.pose.hasMetricPoints = false;
    if (!settings.pose || solver == nullptr) continue;
    static_assert(sizeof(Point3) == 3 * sizeof(float), "points are read as float triples");
    const auto* points = reinterpret_cast<const float(*)[3]>(face.reported);
    float(*metric)[3] = settings.metricPoints ? face.pose.metricPoints : nullptr;
    face.pose.valid = solver->solve(points, width, height, settings.verticalFovDegrees, face.pose.pose, metric) ==
                      FitStatus::kOk;
    // Metric points count only when they were asked for and the fit succeeded.
    face.pose.hasMetricPoints = face.pose.valid && metric != nullptr;
  }
}

}  // namespace fl
