// The two networks run on inputs the tracker has already sampled to the networks' sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "detection_box.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "point3.h"

namespace fl {

constexpr int32_t kDetectorInputWidth = 320;
constexpr int32_t kDetectorInputHeight = 240;

// Scratch kept by the caller between passes.
struct PassScratch {
  std::vector<DetectionBox> candidates;
  NetworkOutputs outputs;
};

// rgb: kDetectorInputWidth x kDetectorInputHeight x 3, showing a picture of pictureWidth x
// pictureHeight. `boxes` gets the merged face boxes in that picture's pixels. False when the
// network is missing or did not run (boxes then empty).
bool detectPrepared(FaceDetector& detector, const uint8_t* rgb, int32_t pictureWidth, int32_t pictureHeight,
                    PassScratch& scratch, std::vector<DetectionBox>& boxes);

// rgb: kLandmarkInputSize squared x 3. The 478 points come back in pixels of that input. False when
// the network is missing or did not run; a short output gives zeros and the score 0, and true.
// `logit` (optional) gets the presence output before the sigmoid, which keeps ranking faces where
// the score has rounded to 1.
bool landmarksPrepared(FaceLandmarker& landmarker, const uint8_t* rgb, PassScratch& scratch, Point3* points,
                       float* score, float* logit = nullptr);

}  // namespace fl
