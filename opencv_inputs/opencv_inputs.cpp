#include "opencv_inputs.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "input_normalization.h"

namespace fl {

namespace {

// The resize into the network's input size, into `resized`; a fresh result has packed rows.
const uint8_t* resizedInput(const cv::Mat& image, int32_t width, int32_t height, cv::Mat& resized) {
  cv::resize(image, resized, cv::Size(width, height), 0.0, 0.0, cv::INTER_LINEAR);
  return resized.data;
}

// Without a session the network failed to load: the pass then finds nothing, and the resize
// would be wasted.
const uint8_t* detectorInput(const FaceDetector& detector, const cv::Mat& image) {
  if (detector.runner.session == nullptr) return nullptr;
  // Kept per thread, one per network size, so that repeated passes allocate nothing.
  thread_local cv::Mat resized;
  return resizedInput(image, detector.inputSize[0], detector.inputSize[1], resized);
}

}  // namespace

int32_t detect(FaceDetector& detector, const cv::Mat& image, std::vector<DetectionBox>& boxes) {
  if (image.empty()) {
    std::cout << "image is empty ,please check!" << std::endl;
    return -1;
  }
  return detector.detectPrepared(detectorInput(detector, image), image.cols, image.rows, boxes);
}

int32_t findFaces(FaceDetector& detector, const cv::Mat& image, std::vector<FaceRect>& faces, float cropScale,
                  float cropShift) {
  if (image.empty()) {
    std::cout << "image is empty ,please check!" << std::endl;
    faces.clear();
    return 0;
  }
  detector.findFacesPrepared(detectorInput(detector, image), image.cols, image.rows, faces, cropScale, cropShift);
  return 0;
}

int32_t infer(FaceLandmarker& landmarker, const cv::Mat& crop, Point3* points, float* score) {
  if (crop.empty() || crop.type() != CV_8UC3) {
    clearLandmarks(points, score);
    return kLandmarksBadCrop;
  }
  if (landmarker.runner.session == nullptr) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  thread_local cv::Mat resized;
  return landmarker.inferPrepared(resizedInput(crop, kLandmarkInputSize, kLandmarkInputSize, resized), crop.cols,
                                  crop.rows, points, score);
}

void setInput(ModelRunner& runner, const std::string& name, const cv::Mat& image, const std::array<float, 3>& mean,
              const std::array<float, 3>& norm, const std::vector<int32_t>& shape, int32_t dimensionType) {
  if (runner.inputTensors.find(name) == runner.inputTensors.end()) return;
  runner.dimensionType = dimensionType;
  // The host shape, read in the layout the caller names, must describe this image and this input.
  const bool nchw = dimensionType == CAFFE;
  const bool described = !image.empty() && image.type() == CV_8UC3 && image.dims == 2 && shape.size() == 4 &&
                         shape[0] == 1 && (nchw ? shape[1] : shape[3]) == 3 &&
                         (nchw ? shape[2] : shape[1]) == image.rows && (nchw ? shape[3] : shape[2]) == image.cols;
  // A size no input has refuses the input until the next good one.
  float* out = described ? runner.imageInputStorage(name, image.cols, image.rows) : runner.imageInputStorage(name, 0, 0);
  if (out == nullptr) return;
  const float scale[3] = {1.0f / norm[0], 1.0f / norm[1], 1.0f / norm[2]};
  // Whichever host layout the caller names, value (y, x, c) is the same; the session holds NHWC.
  for (int32_t y = 0; y < image.rows; ++y, out += static_cast<size_t>(image.cols) * 3) {
    normalizePixels(image.ptr<uint8_t>(y), image.cols, mean.data(), scale, out);
  }
}

}  // namespace fl
