// One landmark pass: crop -> 192 x 192 network input -> seven outputs -> 478 points in crop pixels.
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
  runner.setInput("input_1", resized_, meanValues, normValues,
                  {1, kLandmarkInputSize, kLandmarkInputSize, 3}, TENSORFLOW);
  // A failed run would leave the previous frame's values in the outputs.
  if (runner.run() != NO_ERROR) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  readNetworkOutputs(runner, outputs_);
  return refineLandmarks(outputs_, crop.cols, crop.rows, points, score);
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
