// The head pose per face: the three fits and the screen-to-metric conversion, on the points the
// face-mesh network gives for a real face; alone and with the 468 metric points, interleaved.
#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "embedded_face_model.h"
#include "face_landmarker.h"
#include "head_pose.h"
#include "opencv_inputs.h"

namespace {

using flbench::BenchOptions;
using flbench::BenchReport;
using flbench::median;
using flbench::nowMs;

// Runs the network once, untimed, to get realistic points, then times only the solver on those
// fixed points.
void poseBench(const BenchOptions& options, BenchReport& report) {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  cv::Mat photo = cv::imread(options.facesDir + "/2008_001009.jpg", cv::IMREAD_COLOR);
  if (model == nullptr || photo.empty()) {
    std::printf("pose: no face model or no photo in %s\n", options.facesDir.c_str());
    return;
  }
  // The annotated face of the photo as a square crop, which then stands for the frame.
  cv::cvtColor(photo, photo, cv::COLOR_BGR2RGB);
  // The 76-pixel box has its centre at (183, 117); a side of 120 around it starts at (123, 57).
  // The intersection keeps the cut inside the photo, as cv::Mat would reject a region beyond its
  // edges.
  const cv::Rect square = cv::Rect(145 + 38 - 60, 79 + 38 - 60, 120, 120) & cv::Rect(0, 0, photo.cols, photo.rows);
  cv::Mat crop;
  cv::resize(photo(square), crop, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
  fl::FaceLandmarker landmarker(1);
  std::vector<fl::Point3> points(fl::kLandmarkCount);
  float score = 0.0f;
  if (fl::infer(landmarker, crop, points.data(), &score) != fl::kLandmarksDone) {
    std::printf("pose: the face-mesh network did not run\n");
    return;
  }
  // Views the points as rows of three floats without copying, which needs Point3 to be exactly
  // three packed floats and the vector to stay alive and unresized.
  const auto* screen = reinterpret_cast<const float(*)[3]>(points.data());

  fl::HeadPoseSolver solver(*model);
  fl::HeadPose pose;
  std::vector<float> metric(fl::kCanonicalVertexCount * 3);
  auto* metricOut = reinterpret_cast<float(*)[3]>(metric.data());
  // This first solve also checks the input: the timed calls repeat it with the same arguments and
  // ignore their status.
  if (solver.solve(screen, crop.cols, crop.rows, 63.0, pose, metricOut) != fl::FitStatus::kOk) {
    std::printf("pose: the fit refused the face\n");
    return;
  }
  std::printf("pose: yaw %.1f pitch %.1f roll %.1f, %.1f cm away\n", pose.angles.yawDegrees,
              pose.angles.pitchDegrees, pose.angles.rollDegrees, -pose.matrix[11]);

  const int batches = options.quick ? 5 : 101, perBatch = options.quick ? 20 : 500;
  std::vector<double> fitUs, metricUs;
  // Reserved up front so that push_back inside the counted span does not add to the solver's
  // allocations.
  fitUs.reserve(batches);
  metricUs.reserve(batches);
  uint64_t allocations = 0;
  for (int b = 0; b < batches; ++b) {
    const uint64_t a0 = flbench::allocationCount();
    double t0 = nowMs();
    for (int i = 0; i < perBatch; ++i) solver.solve(screen, crop.cols, crop.rows, 63.0, pose);
    double t1 = nowMs();
    // Milliseconds per batch to microseconds per solve: 5 ms over 500 solves is 10 us.
    fitUs.push_back(1000.0 * (t1 - t0) / perBatch);
    t0 = nowMs();
    for (int i = 0; i < perBatch; ++i) solver.solve(screen, crop.cols, crop.rows, 63.0, pose, metricOut);
    t1 = nowMs();
    metricUs.push_back(1000.0 * (t1 - t0) / perBatch);
    // A total over both variants and all batches, not a figure per solve.
    allocations += flbench::allocationCount() - a0;
  }
  report.add("pose_fit_us", median(fitUs));
  report.add("pose_fit_with_metric_points_us", median(metricUs));
  report.add("pose_fit_allocations", double(allocations));
}

}  // namespace

FL_BENCH_SECTION("pose", 45, poseBench);
