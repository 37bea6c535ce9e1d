/*
 * Loads an ONNX detector into OpenCV DNN and times its forward passes on one thread. A failed load
 * leaves the network empty, which ok() reports, so callers check ok(), then call setImage() once,
 * then forwardMs() as often as needed.
 */
#include "opencv_reference.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include "bench_support.h"

namespace flbench {

struct OpenCvDetector::State {
  cv::dnn::Net net;
  std::vector<cv::Mat> outputs;
  std::vector<cv::String> names{"scores", "boxes"};
};

OpenCvDetector::OpenCvDetector(const std::string& onnxPath) : state_(new State) {
  // This setting holds for all of OpenCV in the process, not just this network.
  cv::setNumThreads(1);
  std::ifstream file(onnxPath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return;
  try {
    state_->net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    state_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    state_->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception&) {
    state_->net = cv::dnn::Net();
  }
}

// Defined here because unique_ptr needs the complete State to delete it.
OpenCvDetector::~OpenCvDetector() = default;

bool OpenCvDetector::ok() const { return !state_->net.empty(); }

void OpenCvDetector::setImage(const cv::Mat& image) {
  // The mean is subtracted before scaling, so 255 becomes (255 - 127) / 128 = 1; `false` keeps the
  // channel order.
  cv::Mat blob = cv::dnn::blobFromImage(image, 1.0 / 128, cv::Size(320, 240), cv::Scalar(127, 127, 127), false);
  state_->net.setInput(blob, "input");
}

double OpenCvDetector::forwardMs() {
  const double start = nowMs();
  state_->net.forward(state_->outputs, state_->names);
  return nowMs() - start;
}

double openCvDetectorMedianMs(const cv::Mat& image, int runs) {
  OpenCvDetector detector;
  if (!detector.ok()) return 0.0;
  detector.setImage(image);
  for (int i = 0; i < 5; ++i) detector.forwardMs();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(detector.forwardMs());
  return median(times);
}

}  // namespace flbench
