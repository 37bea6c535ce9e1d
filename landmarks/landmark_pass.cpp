// One landmark pass: crop -> 192 x 192 network input -> seven outputs -> 478 points in crop pixels.
// inferPrepared starts at the network input, for callers that sample it themselves.
#include <opencv2/imgproc.hpp>

#include "face_landmarker.h"

namespace fl {

int32_t FaceLandmarker::infer(const cv::Mat& crop, Point3* points, float* score) {
  if (crop.empty() || crop.type() != CV_8UC3) {
    clearLandmarks(points, score);
    return kLandmarksBadCrop;
  }
  if (runner.session == nullptr) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  cv::resize(crop, resized_, cv::Size(kLandmarkInputSize, kLandmarkInputSize), 0.0, 0.0, cv::INTER_LINEAR);
  return inferPrepared(resized_.data, crop.cols, crop.rows, points, score);  // fresh result: packed rows
}

int32_t FaceLandmarker::inferPrepared(const uint8_t* rgb, int32_t cropWidth, int32_t cropHeight, Point3* points,
                                      float* score) {
  if (rgb == nullptr || cropWidth <= 0 || cropHeight <= 0) {
    clearLandmarks(points, score);
    return kLandmarksBadCrop;
  }
  if (runner.session == nullptr) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  // A header over the caller's bytes; setInput only reads them.
  const cv::Mat input(kLandmarkInputSize, kLandmarkInputSize, CV_8UC3, const_cast<uint8_t*>(rgb));
  runner.setInput("input_1", input, meanValues, normValues, {1, kLandmarkInputSize, kLandmarkInputSize, 3},
                  TENSORFLOW);
  // A failed run would leave the previous frame's values in the outputs.
  if (runner.run() != NO_ERROR) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  readNetworkOutputs(runner, outputs_);
  return refineLandmarks(outputs_, cropWidth, cropHeight, points, score);
}

void readNetworkOutputs(ModelRunner& runner, NetworkOutputs& outputs) {
  outputs.faceFlag = runner.readOutput("conv_faceflag");
  outputs.mesh = runner.readOutput("output_mesh_identity");
  outputs.lips = runner.readOutput("output_lips");
  outputs.leftEye = runner.readOutput("output_left_eye");
  outputs.rightEye = runner.readOutput("output_right_eye");
  outputs.leftIris = runner.readOutput("output_left_iris");
  outputs.rightIris = runner.readOutput("output_right_iris");
}

}  // namespace fl
