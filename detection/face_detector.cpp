/*
 * Turns a prepared network image into square face regions. A pass runs the network, decodes its
 * scores and offsets against the prior table into candidates, merges the overlapping ones, and
 * then derives a square from each merged box. The constructor builds the priors and loads the
 * model that later passes depend on. The frame size and working lists are members overwritten by
 * each pass, so passes on one detector must not overlap.
 */
#include "face_detector.h"

#include "box_decoding.h"
#include "embedded_models.h"
#include "face_square.h"

namespace fl {

FaceDetector::FaceDetector(int32_t threadCount, float scoreThreshold, float iouThreshold)
    : threadCount(threadCount), scoreThreshold(scoreThreshold), iouThreshold(iouThreshold) {
  buildPriors(inputSize, strides, minBoxes, featureMapSizes, axisStrides, priors);
  // Taken after buildPriors has filled the table, since decoding uses this count as the number of
  // output rows to read.
  priorCount = static_cast<int32_t>(priors.size());
  runner.load(detectorModel, detectorModelSize, forwardType, threadCount, runnerMode);
}

// The runner gives its session and model back when it goes.
FaceDetector::~FaceDetector() = default;

int32_t FaceDetector::detectPrepared(const uint8_t* rgb, int32_t frameWidth, int32_t frameHeight,
                                     std::vector<DetectionBox>& boxes) {
  imageHeight = frameHeight;
  imageWidth = frameWidth;
  // Decoding appends, so candidates left from the previous frame would otherwise be merged into
  // this one.
  candidateBoxes.clear();
  if (runner.session != nullptr && rgb != nullptr) {
    runner.setInput("input", rgb, inputSize[0], inputSize[1], meanValues, normValues);
    // A refused input or a failed run leaves the previous pass's outputs in place: decoding them
    // would report that frame's faces as this one's.
    if (runner.run() != NO_ERROR) {
      boxes.clear();
      return -1;
    }
    // Decoded where the session holds the outputs: nothing is copied.
    int64_t scoreCount = 0, boxCount = 0;
    const float* scores = runner.outputValues("scores", &scoreCount);
    const float* offsets = runner.outputValues("boxes", &boxCount);
    const BoxDecoding decoding{scoreThreshold, centerVariance, sizeVariance, imageWidth, imageHeight};
    decodeDetections(priors, priorCount, decoding, scores, static_cast<size_t>(scoreCount), offsets,
                     static_cast<size_t>(boxCount), candidateBoxes);
  }
  // Also reached when the network was skipped: merging the empty candidate list clears `boxes`, so
  // the caller gets no faces and status 0.
  mergeBoxes(candidateBoxes, boxes, blending);
  return 0;
}

void FaceDetector::decodeBoxes(std::vector<DetectionBox>& candidates, const std::vector<float>& scores,
                               const std::vector<float>& boxes) {
  const BoxDecoding decoding{scoreThreshold, centerVariance, sizeVariance, imageWidth, imageHeight};
  decodeDetections(priors, priorCount, decoding, scores, boxes, candidates);
}

void FaceDetector::mergeBoxes(std::vector<DetectionBox>& input, std::vector<DetectionBox>& output,
                              int32_t mode) {
  mergeDetections(input, output, mode, iouThreshold, mergeScratch);
}

int32_t FaceDetector::findFacesPrepared(const uint8_t* rgb, int32_t frameWidth, int32_t frameHeight,
                                        std::vector<FaceRect>& faces, float cropScale, float cropShift) {
  mergedBoxes.clear();
  const int32_t status = detectPrepared(rgb, frameWidth, frameHeight, mergedBoxes);
  if (status != 0) mergedBoxes.clear();
  // Runs after a failed pass too, because this call is what empties the caller's `faces`.
  squaresOfMergedBoxes(faces, cropScale, cropShift);
  return status;
}

void FaceDetector::squaresOfMergedBoxes(std::vector<FaceRect>& faces, float cropScale, float cropShift) const {
  faces.clear();
  for (const DetectionBox& box : mergedBoxes) {
    FaceRect rect;
    // A box for which faceSquare returns false is dropped, so `faces` can be shorter than
    // mergedBoxes.
    if (faceSquare(box, cropScale, cropShift, rect)) faces.push_back(rect);
  }
}

}  // namespace fl
