/*
 * Feeds already sampled RGB bytes to the detector or the landmark network and turns the outputs
 * into boxes or points. Each pass checks for a session, sets the input, runs, and only then reads
 * the outputs. Intermediate results stay in the caller's PassScratch, so passes running at the
 * same time need separate ones.
 */
#include "prepared_passes.h"

#include <cmath>

#include <opencv2/core/mat.hpp>

namespace fl {

bool detectPrepared(FaceDetector& detector, const uint8_t* rgb, int32_t pictureWidth, int32_t pictureHeight,
                    PassScratch& scratch, std::vector<DetectionBox>& boxes) {
  boxes.clear();
  scratch.candidates.clear();
  if (detector.runner.session == nullptr) return false;
  // A view of the caller's bytes: nothing is copied.
  const cv::Mat input(kDetectorInputHeight, kDetectorInputWidth, CV_8UC3, const_cast<uint8_t*>(rgb));
  // Boxes are wanted in the picture's pixels, not the input's, and decodeBoxes takes no size
  // argument, so the size is set on the detector beforehand.
  detector.imageWidth = pictureWidth;
  detector.imageHeight = pictureHeight;
  detector.runner.setInput("input", input, detector.meanValues, detector.normValues,
                           {1, 3, kDetectorInputHeight, kDetectorInputWidth}, CAFFE);
  if (detector.runner.run() != NO_ERROR) return false;
  const std::vector<float> scores = detector.runner.readOutput("scores");
  const std::vector<float> offsets = detector.runner.readOutput("boxes");
  detector.decodeBoxes(scratch.candidates, scores, offsets);
  detector.mergeBoxes(scratch.candidates, boxes, blending);
  return true;
}

bool landmarksPrepared(FaceLandmarker& landmarker, const uint8_t* rgb, PassScratch& scratch, Point3* points,
                       float* score, float* logit) {
  if (landmarker.runner.session == nullptr) return false;
  const cv::Mat input(kLandmarkInputSize, kLandmarkInputSize, CV_8UC3, const_cast<uint8_t*>(rgb));
  // Channels come last here but first in the detector's shape, so the layout argument differs too.
  landmarker.runner.setInput("input_1", input, landmarker.meanValues, landmarker.normValues,
                             {1, kLandmarkInputSize, kLandmarkInputSize, 3}, TENSORFLOW);
  if (landmarker.runner.run() != NO_ERROR) return false;
  readNetworkOutputs(landmarker.runner, scratch.outputs);
  const bool complete = refineLandmarks(scratch.outputs, kLandmarkInputSize, kLandmarkInputSize, points, score) ==
                        kLandmarksDone;
  // Incomplete outputs still return true; minus infinity ranks such a face below any finite logit.
  if (logit != nullptr) *logit = complete ? scratch.outputs.faceFlag[0] : -INFINITY;
  return true;
}

}  // namespace fl
