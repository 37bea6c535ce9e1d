// One landmark pass: crop -> 192 x 192 network input -> seven outputs -> 478 points in crop pixels.
// inferPrepared starts at the network input, for callers that sample it themselves.
#include <iterator>
#include <string>

#include "face_landmarker.h"

namespace fl {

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
  runner.setInput("input_1", rgb, kLandmarkInputSize, kLandmarkInputSize, meanValues, normValues);
  return inferWritten(cropWidth, cropHeight, points, score);
}

void readNetworkOutputs(ModelRunner& runner, NetworkOutputs& outputs) {
  // Into the vectors of the previous pass, by names made once: outputs of unchanged sizes and the
  // longer names allocate nothing.
  static const std::string names[] = {"conv_faceflag",    "output_mesh_identity", "output_lips",
                                      "output_left_eye",  "output_right_eye",     "output_left_iris",
                                      "output_right_iris"};
  std::vector<float>* const targets[] = {&outputs.faceFlag, &outputs.mesh,     &outputs.lips,     &outputs.leftEye,
                                         &outputs.rightEye, &outputs.leftIris, &outputs.rightIris};
  for (size_t i = 0; i < std::size(names); ++i) runner.readOutput(names[i], *targets[i]);
}

float* FaceLandmarker::networkInput() {
  return runner.session == nullptr ? nullptr
                                   : runner.imageInputStorage("input_1", kLandmarkInputSize, kLandmarkInputSize);
}

int32_t FaceLandmarker::inferWritten(int32_t cropWidth, int32_t cropHeight, Point3* points, float* score) {
  if (cropWidth <= 0 || cropHeight <= 0) {
    clearLandmarks(points, score);
    return kLandmarksBadCrop;
  }
  // A failed run would leave the previous frame's values in the outputs.
  if (runner.run() != NO_ERROR) {
    clearLandmarks(points, score);
    return kLandmarksNoNetwork;
  }
  readNetworkOutputs(runner, outputs_);
  return refineLandmarks(outputs_, cropWidth, cropHeight, points, score);
}

}  // namespace fl
