// The face detector: prior table, detection pass, box merging and face squares.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "box_merging.h"
#include "detection_box.h"
#include "model_runner.h"
#include "prior_boxes.h"

namespace fl {

class FaceDetector {
 public:
  FaceDetector(int32_t threadCount, float scoreThreshold, float iouThreshold);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // The pass on a network input prepared by the caller: `rgb` holds inputSize[0] x inputSize[1]
  // (320 x 240) pixels of 3 bytes, rows packed, red first: the bytes the network takes before its
  // normalisation (the bilinear resize of a frame). The boxes come out in
  // pixels of a frame of frameWidth x frameHeight (> 0), the frame the input was sampled from.
  // Replaces `boxes` and returns 0; a detector whose network did not load finds nothing; a failed
  // run empties `boxes` and returns -1.
  int32_t detectPrepared(const uint8_t* rgb, int32_t frameWidth, int32_t frameHeight,
                         std::vector<DetectionBox>& boxes);
  // Appends the boxes of the priors whose face score passes, in prior order, in pixels of the frame
  // of the latest pass.
  void decodeBoxes(std::vector<DetectionBox>& candidates, const std::vector<float>& scores,
                   const std::vector<float>& boxes);
  void mergeBoxes(std::vector<DetectionBox>& input, std::vector<DetectionBox>& output, int32_t mode);
  // One square per merged box of a prepared network input (see detectPrepared), best group first;
  // returns what detectPrepared returns, and `faces` is empty when that is not 0. An empty list
  // means no face.
  int32_t findFacesPrepared(const uint8_t* rgb, int32_t frameWidth, int32_t frameHeight,
                            std::vector<FaceRect>& faces, float cropScale, float cropShift);

  int32_t forwardType = 0;
  int32_t runnerMode = -1;
  ModelRunner runner;
  int32_t threadCount;
  int32_t imageWidth = 0;  // frame of the latest pass
  int32_t imageHeight = 0;
  int32_t priorCount = 0;
  float scoreThreshold;
  float iouThreshold;
  std::array<float, 3> meanValues{{127.0f, 127.0f, 127.0f}};
  std::array<float, 3> normValues{{128.0f, 128.0f, 128.0f}};
  float centerVariance = 0.1f;
  float sizeVariance = 0.2f;
  std::vector<std::vector<float>> minBoxes{{10.0f, 16.0f, 24.0f}, {32.0f, 48.0f}, {64.0f, 96.0f},
                                           {128.0f, 192.0f, 256.0f}};
  std::vector<float> strides{8.0f, 16.0f, 32.0f, 64.0f};
  std::vector<std::vector<float>> featureMapSizes;  // per axis, width axis first
  std::vector<std::vector<float>> axisStrides;
  std::vector<int32_t> inputSize{320, 240};
  std::vector<PriorBox> priors;

 private:
  void squaresOfMergedBoxes(std::vector<FaceRect>& faces, float cropScale, float cropShift) const;

  // Working storage reused from pass to pass.
  std::vector<DetectionBox> candidateBoxes;
  std::vector<DetectionBox> mergedBoxes;
  MergeScratch mergeScratch;
};

}  // namespace fl
