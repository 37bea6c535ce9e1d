// The landmark pass on a real face crop: the whole of infer, and its four steps timed one by one
// (crop resize, input conversion, network, read-back plus refinement), interleaved in one loop.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "face_landmarker.h"
#include "opencv_inputs.h"

namespace {

using flbench::BenchOptions;
using flbench::BenchReport;
using flbench::median;
using flbench::nowMs;

// A face of one of dlib's example photos, cut as a square 1.2 times its annotated box and scaled
// to the size of a near face in a 640 x 480 frame.
cv::Mat faceCrop(const BenchOptions& options) {
  cv::Mat photo = cv::imread(options.facesDir + "/2008_001009.jpg", cv::IMREAD_COLOR);
  if (photo.empty()) return cv::Mat();
  cv::cvtColor(photo, photo, cv::COLOR_BGR2RGB);
  const cv::Rect box(145, 79, 76, 76);  // the annotated face box of training_with_face_landmarks.xml
  const int side = static_cast<int>(1.2f * box.width);
  cv::Rect square(box.x + box.width / 2 - side / 2, box.y + box.height / 2 - side / 2, side, side);
  square &= cv::Rect(0, 0, photo.cols, photo.rows);
  cv::Mat crop;
  cv::resize(photo(square), crop, cv::Size(240, 240), 0, 0, cv::INTER_LINEAR);
  return crop;
}

void landmarksBench(const BenchOptions& options, BenchReport& report) {
  cv::Mat crop = faceCrop(options);
  if (crop.empty()) {
    std::printf("landmarks: no photo in %s\n", options.facesDir.c_str());
    return;
  }
  fl::FaceLandmarker lm(1);
  if (lm.runner.session == nullptr) {
    std::printf("landmarks: the face-mesh network did not load\n");
    return;
  }
  std::vector<fl::Point3> points(fl::kLandmarkCount);
  float score = 0.0f;
  for (int i = 0; i < 3; ++i) fl::infer(lm, crop, points.data(), &score);

  const int runs = options.quick ? 5 : 200;
  std::vector<double> pass, resize, input, network, readback;
  cv::Mat resized;
  fl::NetworkOutputs outputs;
  uint64_t passAllocations = 0;
  for (int r = 0; r < runs; ++r) {
    const uint64_t a0 = flbench::allocationCount();
    double t0 = nowMs();
    fl::infer(lm, crop, points.data(), &score);
    double t1 = nowMs();
    passAllocations = std::max<uint64_t>(passAllocations, flbench::allocationCount() - a0);
    pass.push_back(t1 - t0);

    // The same steps as infer, one at a time.
    t0 = nowMs();
    cv::resize(crop, resized, cv::Size(fl::kLandmarkInputSize, fl::kLandmarkInputSize), 0, 0, cv::INTER_LINEAR);
    t1 = nowMs();
    fl::setInput(lm.runner, "input_1", resized, lm.meanValues, lm.normValues,
                       {1, fl::kLandmarkInputSize, fl::kLandmarkInputSize, 3}, fl::TENSORFLOW);
    const double t2 = nowMs();
    lm.runner.run();
    const double t3 = nowMs();
    fl::readNetworkOutputs(lm.runner, outputs);
    lm.refineLandmarks(outputs, crop.cols, crop.rows, points.data(), &score);
    const double t4 = nowMs();
    resize.push_back(t1 - t0);
    input.push_back(t2 - t1);
    network.push_back(t3 - t2);
    readback.push_back(t4 - t3);
  }
  const double steps[] = {median(resize), median(input), median(network), median(readback)};
  const double sum = steps[0] + steps[1] + steps[2] + steps[3];
  std::printf("landmarks: %d runs of a %dx%d crop, score %.4f\n", runs, crop.cols, crop.rows, score);
  report.add("landmark_pass_ms", median(pass));
  report.add("landmark_pass_min_ms", flbench::minimum(pass));
  report.add("landmark_resize_ms", steps[0]);
  report.add("landmark_input_ms", steps[1]);
  report.add("landmark_network_ms", steps[2]);
  report.add("landmark_readback_refine_ms", steps[3]);
  report.add("landmark_resize_share", steps[0] / sum);
  report.add("landmark_input_share", steps[1] / sum);
  report.add("landmark_network_share", steps[2] / sum);
  report.add("landmark_readback_refine_share", steps[3] / sum);
  report.add("landmark_pass_allocations", static_cast<double>(passAllocations));  // the most of any pass
}

}  // namespace

FL_BENCH_SECTION("landmarks", 40, landmarksBench);
