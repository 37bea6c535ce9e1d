// The detector, the landmarker and the runner on cv::Mat images: the reference paths that tests,
// the benchmark and the tools compare the frame paths with. Each resizes with cv::resize
// (INTER_LINEAR) and hands the bytes to the prepared-input entry point, so both give the same
// results for the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "face_detector.h"
#include "face_landmarker.h"
#include "model_runner.h"

namespace fl {

// Replaces `boxes` with the merged face boxes of `image` (3 channels, 8 bits, any size), red first,
// and returns 0; an empty image returns -1 and changes nothing. A detector whose network did not
// load finds nothing. A network run that fails (or whose input was refused) empties `boxes` and
// returns -1.
int32_t detect(FaceDetector& detector, const cv::Mat& image, std::vector<DetectionBox>& boxes);

// One square per merged box of `image`, best group first; always 0. An empty list means no face.
int32_t findFaces(FaceDetector& detector, const cv::Mat& image, std::vector<FaceRect>& faces, float cropScale,
                  float cropShift);

// crop: 8-bit, three channels in the order the network wants (red first), any non-zero size.
// points: room for 478. On any failure every point and the score are zero and the result is not 0.
int32_t infer(FaceLandmarker& landmarker, const cv::Mat& crop, Point3* points, float* score);

// (byte - mean) * (1 / norm) per channel into input `name`; nothing happens on an empty runner or
// an unknown name. An image that is not 8-bit with three channels, or that does not match `shape`
// (read in the layout `dimensionType` names) and the input's size, leaves the input as it was and
// makes run() return INPUT_REJECTED until the next successful input.
void setInput(ModelRunner& runner, const std::string& name, const cv::Mat& image, const std::array<float, 3>& mean,
              const std::array<float, 3>& norm, const std::vector<int32_t>& shape, int32_t dimensionType);

}  // namespace fl
