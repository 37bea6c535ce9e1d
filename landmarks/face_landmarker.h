// The landmark engine: the face-mesh network's runner, its input normalisation and the point tables
// that map the network's lips, eye and iris outputs onto the 478 landmarks and gather the region groups.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "landmark_tables.h"
#include "model_runner.h"
#include "point3.h"

namespace fl {

// 1 / (exp(-v) + 1) in single precision: -100 gives exactly 0, 100 exactly 1.
float sigmoid(float v);

// Side of the square network input, in pixels.
constexpr int32_t kLandmarkInputSize = 192;

// Results of infer; 0 means the points are the network's.
enum LandmarkStatus : int32_t {
  kLandmarksDone = 0,
  kLandmarksBadCrop = 1,       // empty, or not 8-bit with three channels
  kLandmarksNoNetwork = 2,     // the network did not load, or the run failed
  kLandmarksShortOutput = 3,   // an output is missing or smaller than the network contract
};

// The seven outputs of one network run, as read back from the runner.
struct NetworkOutputs {
  std::vector<float> faceFlag;   // "conv_faceflag": 1 logit
  std::vector<float> mesh;       // "output_mesh_identity": 468 x (x, y, z)
  std::vector<float> lips;       // "output_lips": 80 x (x, y)
  std::vector<float> leftEye;    // "output_left_eye": 71 x (x, y)
  std::vector<float> rightEye;   // "output_right_eye": 71 x (x, y)
  std::vector<float> leftIris;   // "output_left_iris": 5 x (x, y)
  std::vector<float> rightIris;  // "output_right_iris": 5 x (x, y)
};

// Reads the seven outputs from the runner, in the network's order.
void readNetworkOutputs(ModelRunner& runner, NetworkOutputs& outputs);

// Writes zeros to all 478 points and the score.
void clearLandmarks(Point3* points, float* score);

class FaceLandmarker {
 public:
  explicit FaceLandmarker(int32_t threadCount);
  ~FaceLandmarker();
  FaceLandmarker(const FaceLandmarker&) = delete;
  FaceLandmarker& operator=(const FaceLandmarker&) = delete;

  // The pass on a network input prepared by the caller: `rgb` holds 192 x 192 pixels of 3 bytes,
  // rows packed, red first: the bytes the network takes before its normalisation (the bilinear
  // resize of a crop). The points come out in pixels of a crop of cropWidth x cropHeight (> 0), the
  // region the input was sampled from. Null rgb or a size <= 0 is kLandmarksBadCrop. points: room
  // for 478. On any failure every point and the score are zero and the result is not 0.
  int32_t inferPrepared(const uint8_t* rgb, int32_t cropWidth, int32_t cropHeight, Point3* points, float* score);
  // The network's own input, 192 x 192 pixels of 3 floats, rows packed, red first, for a caller
  // that samples its crop straight into it: each value is (byte - meanValues[c]) / normValues[c]
  // as inferPrepared() would make it (in float: times 1 / normValues[c]). Null when the network did
  // not load. inferWritten() then runs on what was written.
  float* networkInput();
  // The pass on the values written into networkInput(); points in pixels of a crop of cropWidth x
  // cropHeight. Same results and failure rules as inferPrepared() on the bytes those values came
  // from.
  int32_t inferWritten(int32_t cropWidth, int32_t cropHeight, Point3* points, float* score);
  // The face-presence output before the sigmoid, of the latest pass that ran the network: it still
  // ranks crops where the score has rounded to 1. The lowest float before any pass.
  float latestPresenceLogit() const {
    return outputs_.faceFlag.empty() ? std::numeric_limits<float>::lowest() : outputs_.faceFlag[0];
  }

  // Turns network outputs (in pixels of the 192 x 192 input) into the face score and all 478 points
  // in pixels of a crop of the given size, by the refine and iris tables below. Every point and the
  // score are written; when an output is too short, they are all zero and kLandmarksShortOutput is
  // returned.
  int32_t refineLandmarks(const NetworkOutputs& outputs, int32_t cropWidth, int32_t cropHeight, Point3* points,
                          float* score) const;

  // Copies points into the nine groups by the tables; each group needs room for its k...Count points.
  void gatherRegions(const Point3* points, Point3* contour, Point3* leftBrow, Point3* rightBrow,
                     Point3* leftEye, Point3* rightEye, Point3* leftEyeArea, Point3* rightEyeArea,
                     Point3* nose, Point3* lips) const;

  int32_t forwardType = 0;
  int32_t runnerMode = -1;
  ModelRunner runner;
  int32_t threadCount = 1;
  std::array<float, 3> meanValues = {0.0f, 0.0f, 0.0f};
  std::array<float, 3> normValues = {255.0f, 255.0f, 255.0f};

  // The tables the refinement and the groups read; each landmarker starts from landmark_tables.h.
  std::array<int32_t, kContourCount> contourIndices = kContourIndices;
  std::array<int32_t, kLeftBrowCount> leftBrowIndices = kLeftBrowIndices;
  std::array<int32_t, kRightBrowCount> rightBrowIndices = kRightBrowIndices;
  std::array<int32_t, kLeftEyeCount> leftEyeIndices = kLeftEyeIndices;
  std::array<int32_t, kRightEyeCount> rightEyeIndices = kRightEyeIndices;
  std::array<int32_t, kLeftEyeAreaCount> leftEyeAreaIndices = kLeftEyeAreaIndices;
  std::array<int32_t, kRightEyeAreaCount> rightEyeAreaIndices = kRightEyeAreaIndices;
  std::array<int32_t, kNoseCount> noseIndices = kNoseIndices;
  std::array<int32_t, kLipsCount> lipsIndices = kLipsIndices;
  std::array<int32_t, kLipsRefineCount> lipsRefineIndices = kLipsRefineIndices;
  std::array<int32_t, kEyeRefineCount> leftEyeRefineIndices = kLeftEyeRefineIndices;
  std::array<int32_t, kEyeRefineCount> rightEyeRefineIndices = kRightEyeRefineIndices;
  std::array<int32_t, kIrisPointCount> irisIndices = kIrisIndices;
  std::array<int32_t, kIrisDepthCount> leftIrisDepthIndices = kLeftIrisDepthIndices;
  std::array<int32_t, kIrisDepthCount> rightIrisDepthIndices = kRightIrisDepthIndices;

 private:
  // Kept between passes so that a frame does not allocate them again.
  NetworkOutputs outputs_;
};

}  // namespace fl
