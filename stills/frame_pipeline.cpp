/*
 * Carries one host frame through both networks and into the caller's record. Each path samples the
 * detector's input, takes the first face square found, samples that square for the landmark
 * network and collects the outcome in a local FrameResult, copied out only at the end, so a frame
 * that returns -1 leaves the record as it was. The pixel path shifts the points into frame pixels
 * and prints lines; the normalised path divides them by a face length and prints none. Sampler,
 * input buffers and face list are reused between frames, so one instance must not run two frames
 * at once.
 */
#include <vector>

#include "engine_state.h"
#include "face_crop.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "face_normalization.h"
#include "frame_intake.h"

namespace fl {

namespace {
constexpr float kCropScale = 1.2f;
constexpr float kCropShift = 0.0f;

// Whatever lines a frame gathered go out in one write when the frame is done, also when it fails
// after the face square's line (as printing them one by one did).
class WriteWhenDone {
 public:
  explicit WriteWhenDone(DiagnosticLines& lines) : lines_(lines) {}
  ~WriteWhenDone() { lines_.write(); }
  WriteWhenDone(const WriteWhenDone&) = delete;
  WriteWhenDone& operator=(const WriteWhenDone&) = delete;

 private:
  DiagnosticLines& lines_;
};
// A pass whose network did not run must not reach the record as a face at the corner; a network
// that broke its output contract has already left zeros and the score 0, which go on as they are.
bool landmarkPassUsable(int32_t status) { return status == kLandmarksDone || status == kLandmarksShortOutput; }
}  // namespace

int32_t EngineState::processFrame(const uint8_t* pixels, int32_t width, int32_t height, float* record) {
  if (!runnable()) return -1;
  const PixelSource frame = turnedBgraFrame(pixels, width, height);
  // Declared before the first step that can fail, so that its destructor sends out the gathered
  // lines on each return below; after a finished frame it finds nothing left to write.
  WriteWhenDone writeWhenDone(lines_);
  // Zeroed because a frame without a face still goes on to the last step: it prints 478 lines of
  // zeros and overwrites the record's points with zeros.
  FrameResult result{};
  if (findFaces(frame, faces_) != 0) return -1;
  if (!faces_.empty() && locateInFrame(frame, faces_.front(), result) != 0) return -1;
  finishPixelFrame(result, record);
  return 0;
}

int32_t EngineState::processFrameNormalized(const uint8_t* pixels, int32_t width, int32_t height,
                                            float* record) {
  if (!runnable()) return -1;
  const PixelSource frame = turnedBgraFrame(pixels, width, height);
  FrameResult result{};
  const int32_t status = locateNormalizedLandmarks(frame, result);
  if (status < 0) return -1;
  // Status 1, no face, also returns 0 but writes nothing, so the record keeps what the caller had
  // in it, unlike on the pixel path.
  if (status == 0) {
    buildRegions(result);
    writeRecord(record, result);
  }
  return 0;
}

int32_t EngineState::findFaces(const PixelSource& frame, std::vector<FaceRect>& faces) {
  faces.clear();
  if (sampleDetectorFrame(frame) != 0) return -1;
  return detectSampledFrame(frame, faces);
}

int32_t EngineState::sampleDetectorFrame(const PixelSource& frame) {
  if (!ready) return -1;
  detectorInput_.resize(static_cast<size_t>(kDetectorInputWidth) * kDetectorInputHeight * 3);
  return sampleDetectorInput(sampler_, frame, detectorInput_.data()) ? 0 : -1;
}

int32_t EngineState::detectSampledFrame(const PixelSource& frame, std::vector<FaceRect>& faces) {
  faces.clear();
  // The buffer is empty only until the first sampling. After that, a call without a fresh sample
  // runs on the previously sampled pixels, since the frame passed here supplies only its size.
  if (!ready || detectorInput_.empty()) return -1;
  return detector->findFacesPrepared(detectorInput_.data(), frame.width, frame.height, faces, kCropScale, kCropShift);
}

int32_t EngineState::landmarkPass(const PixelSource& frame, const FaceRect& square, FrameResult& result) {
  if (sampleLandmarkInput(frame, square) != 0) return -1;
  return inferSampledSquare(square, result);
}

int32_t EngineState::sampleLandmarkInput(const PixelSource& frame, const FaceRect& square) {
  if (!ready) return -1;
  landmarkInput_.resize(static_cast<size_t>(kLandmarkInputSize) * kLandmarkInputSize * 3);
  return sampleFaceSquare(sampler_, frame, square, kLandmarkInputSize, landmarkInput_.data()) ? 0 : -1;
}

int32_t EngineState::inferSampledSquare(const FaceRect& square, FrameResult& result) {
  const int32_t status =
      landmarker->inferPrepared(landmarkInput_.data(), square.width, square.height, result.points, &result.score);
  if (!landmarkPassUsable(status)) return -1;
  result.scored = true;
  return 0;
}

int32_t EngineState::locateInFrame(const PixelSource& frame, const FaceRect& square, FrameResult& result) {
  // A square that cannot be sampled fails the frame before its line.
  if (sampleLandmarkInput(frame, square) != 0) return -1;
  lines_.addFaceSquare(square);
  if (inferSampledSquare(square, result) != 0) return -1;
  // The crop's first pixel is the square's corner, also when the square starts outside the frame.
  const float offsetX = static_cast<float>(square.x);
  const float offsetY = static_cast<float>(square.y);
  // For a square at x = -20, a point at 50 within the square lands at 30 in the frame.
  for (Point3& point : result.points) {
    point.x += offsetX;
    point.y += offsetY;
  }
  return 0;
}

void EngineState::finishPixelFrame(FrameResult& result, float* record) {
  lines_.addPoints(result.points, kLandmarkCount);
  lines_.write();
  buildRegions(result);
  writeRecord(record, result);
}

int32_t EngineState::locateNormalizedLandmarks(const PixelSource& frame, FrameResult& result) {
  if (!ready) return -1;
  if (findFaces(frame, faces_) != 0) return -1;
  if (faces_.empty()) return 1;
  const FaceRect square = faces_.front();
  result.faceRect[0] = square.x;
  result.faceRect[1] = square.y;
  result.faceRect[2] = square.width;
  result.faceRect[3] = square.height;
  result.hasFaceRect = true;
  if (landmarkPass(frame, square, result) != 0) return -1;
  // No frame offset is added first, so the scaled points stay relative to the square's corner;
  // faceRect is what places the face in the frame.
  normalizeByFaceScale(result.points, kLandmarkCount);
  return 0;
}

int32_t EngineState::buildRegions(const Point3* points, Point3* contour, Point3* leftBrow, Point3* rightBrow,
                                  Point3* leftEye, Point3* rightEye, Point3* leftEyeArea,
                                  Point3* rightEyeArea, Point3* nose, Point3* lips) {
  if (!ready) return -1;
  landmarker->gatherRegions(points, contour, leftBrow, rightBrow, leftEye, rightEye, leftEyeArea, rightEyeArea,
                            nose, lips);
  return 0;
}

// Must run after the last change to the points, the shift or the scaling: the groups are gathered
// from them as they stand and would otherwise disagree with the points in the record.
int32_t EngineState::buildRegions(FrameResult& result) {
  return buildRegions(result.points, result.contour, result.leftBrow, result.rightBrow, result.leftEye,
                      result.rightEye, result.leftEyeArea, result.rightEyeArea, result.nose, result.lips);
}

}  // namespace fl
