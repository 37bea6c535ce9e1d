// OpenCV 4.6 DNN running the upstream detector ONNX from memory on one thread: the reference the
// benchmark sections compare our runtime with, in the same process.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace flbench {

class OpenCvDetector {
 public:
  // Reads the ONNX file at `onnxPath` into memory and builds the network from those bytes.
  explicit OpenCvDetector(const std::string& onnxPath = FL_DETECTOR_ONNX_PATH);
  ~OpenCvDetector();
  bool ok() const;
  // Sets the 320 x 240 BGR image as input, (v - 127) / 128, as the detection pass does.
  void setImage(const cv::Mat& image320x240);
  // One forward pass of "scores" and "boxes", copied into this object's matrices as forward()
  // does (our runtime's timings copy its outputs out too); returns its wall time in ms.
  double forwardMs();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Median ms of `runs` forward passes after a few warm-up passes; 0 if the network cannot load.
double openCvDetectorMedianMs(const cv::Mat& image320x240, int runs);

}  // namespace flbench
