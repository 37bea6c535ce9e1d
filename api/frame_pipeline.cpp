/*
 * Takes one frame of 4-byte pixels through detection, cropping and landmarks, and writes the
 * outcome into the caller's record. Both entry points check runnable(), build the turned RGB
 * image, start from a fresh FrameResult and pass it to their locating step, then to buildRegions
 * and writeRecord. The plain path moves the points into the turned frame's coordinates; the other
 * runs them through normalizeByFaceScale and keeps the face square. With no face found, the plain
 * path still writes a record and the normalized one leaves it untouched, as does every return of
 * -1.
 */
#include <cstdio>
#include <vector>

#include "engine_state.h"
#include "face_crop.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "face_normalization.h"
#include "frame_intake.h"

namespace fl {

namespace {
// Both paths hand findFaces the same scale and shift, so a face is cropped alike in either.
constexpr float kCropScale = 1.2f;
constexpr float kCropShift = 0.0f;

void printPoints(const Point3* points) {
  for (int32_t i = 0; i < kLandmarkCount; ++i) {
    std::printf("%f\t%f\t%f\n", static_cast<double>(points[i].x), static_cast<double>(points[i].y),
                static_cast<double>(points[i].z));
  }
}
// A pass whose network did not run must not reach the record as a face at the corner; a network
// that broke its output contract has already left zeros and the score 0, which go on as they are.
bool landmarkPassUsable(int32_t status) { return status == kLandmarksDone || status == kLandmarksShortOutput; }
}  // namespace

int32_t EngineState::processFrame(const uint8_t* pixels, int32_t width, int32_t height, float* record) {
  if (!runnable()) return -1;
  const cv::Mat frame = makeFrameImage(pixels, width, height);
  FrameResult result{};
  if (locateLandmarks(frame, result) != 0) return -1;
  // The regions are gathered from result.points, so this has to follow the step that moves them
  // out of crop coordinates.
  buildRegions(result);
  writeRecord(record, result);
  return 0;
}

int32_t EngineState::processFrameNormalized(const uint8_t* pixels, int32_t width, int32_t height,
                                            float* record) {
  if (!runnable()) return -1;
  const cv::Mat frame = makeFrameImage(pixels, width, height);
  FrameResult result{};
  const int32_t status = locateNormalizedLandmarks(frame, result);
  if (status < 0) return -1;
  // Status 1, no face, also ends in a return of 0, with the record as the caller left it.
  if (status == 0) {
    buildRegions(result);
    writeRecord(record, result);
  }
  return 0;
}

// A failed detector and an empty list both give 0: the points and score stay as they came in and
// scored is not set.
int32_t EngineState::locateLandmarks(const cv::Mat& frame, FrameResult& result) {
  if (!ready) return -1;
  std::vector<FaceRect> faces;
  if (detector->findFaces(frame, faces, kCropScale, kCropShift) == 0 && !faces.empty()) {
    const FaceRect square = faces.front();
    const cv::Mat crop = cropFaceSquare(frame, square);
    if (crop.empty()) return -1;
    std::printf("faceRect is (%d, %d, %d, %d)\n", square.x, square.y, square.width, square.height);
    if (!landmarkPassUsable(landmarker->infer(crop, result.points, &result.score))) return -1;
    result.scored = true;
    // The crop's first pixel is the square's corner, also when the square starts outside the frame.
    const float offsetX = static_cast<float>(square.x);
    const float offsetY = static_cast<float>(square.y);
    // With the square at (-20, 35), crop point (50, 10) becomes (30, 45); z is left as the network
    // gave it.
    for (Point3& point : result.points) {
      point.x += offsetX;
      point.y += offsetY;
    }
  }
  printPoints(result.points);
  return 0;
}

// Returns 0 with a face, 1 if the detector failed or found none, and -1 if the crop or the
// landmark pass failed.
int32_t EngineState::locateNormalizedLandmarks(const cv::Mat& frame, FrameResult& result) {
  if (!ready) return -1;
  std::vector<FaceRect> faces;
  if (detector->findFaces(frame, faces, kCropScale, kCropShift) != 0 || faces.empty()) return 1;
  const FaceRect square = faces.front();
  result.faceRect[0] = square.x;
  result.faceRect[1] = square.y;
  result.faceRect[2] = square.width;
  result.faceRect[3] = square.height;
  result.hasFaceRect = true;
  const cv::Mat crop = cropFaceSquare(frame, square);
  if (crop.empty()) return -1;
  if (!landmarkPassUsable(landmarker->infer(crop, result.points, &result.score))) return -1;
  result.scored = true;
  normalizeByFaceScale(result.points, kLandmarkCount);
  return 0;
}

int32_t EngineState::buildRegions(const Point3* points, Point3* contour, Point3* leftBrow, Point3* rightBrow,
                                  Point3* leftEye, Point3* rightEye, Point3* leftEyeArea,
                                  Point3* rightEyeArea, Point3* nose, Point3* lips) {
  // Neither entry point checks for this -1, because their locating step has already failed when
  // ready is false.
  if (!ready) return -1;
  landmarker->gatherRegions(points, contour, leftBrow, rightBrow, leftEye, rightEye, leftEyeArea, rightEyeArea,
                            nose, lips);
  return 0;
}

int32_t EngineState::buildRegions(FrameResult& result) {
  return buildRegions(result.points, result.contour, result.leftBrow, result.rightBrow, result.leftEye,
                      result.rightEye, result.leftEyeArea, result.rightEyeArea, result.nose, result.lips);
}

}  // namespace fl
