// The process-wide owner of both engines, and the per-frame work done with them.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "landmark_record.h"
#include "point3.h"

namespace fl {

class FaceDetector;
class FaceLandmarker;

// Everything one frame call produces, kept apart from the caller's record until the call can no
// longer fail.
struct FrameResult {
  Point3 points[kLandmarkCount];
  Point3 contour[kRecordContourCount];
  Point3 leftBrow[kRecordLeftBrowCount];
  Point3 rightBrow[kRecordRightBrowCount];
  Point3 leftEye[kRecordLeftEyeCount];
  Point3 rightEye[kRecordRightEyeCount];
  Point3 leftEyeArea[kRecordLeftEyeAreaCount];
  Point3 rightEyeArea[kRecordRightEyeAreaCount];
  Point3 nose[kRecordNoseCount];
  Point3 lips[kRecordLipsCount];
  float score;
  bool scored;        // the landmark pass ran: score goes to word 0
  int32_t faceRect[4];
  bool hasFaceRect;   // normalised path found a face: faceRect goes to words 8..11
};

class EngineState {
 public:
  EngineState();
  // Unloading the library or ending the process releases the engines.
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  void initEngines(int32_t threadCount);
  void releaseEngines();

  // 0 when the frame was handled (face or not), -1 when the engines cannot run. Exceptions from
  // the image library or the runtime pass through; the record is written only after the last
  // step that can throw.
  int32_t processFrame(const uint8_t* pixels, int32_t width, int32_t height, float* record);
  int32_t processFrameNormalized(const uint8_t* pixels, int32_t width, int32_t height, float* record);

  // Pixel path: 0, or -1 when not ready, the face square cannot be cropped or the landmark network
  // did not run (incomplete outputs go on as zeros).
  int32_t locateLandmarks(const cv::Mat& frame, FrameResult& result);
  // Normalised path: 0, 1 without a face, -1 as above.
  int32_t locateNormalizedLandmarks(const cv::Mat& frame, FrameResult& result);
  int32_t buildRegions(const Point3* points, Point3* contour, Point3* leftBrow, Point3* rightBrow,
                       Point3* leftEye, Point3* rightEye, Point3* leftEyeArea, Point3* rightEyeArea,
                       Point3* nose, Point3* lips);
  void assembleRecord(float* record, const Point3* points, const Point3* contour, const Point3* leftBrow,
                      const Point3* rightBrow, const Point3* leftEye, const Point3* rightEye,
                      const Point3* leftEyeArea, const Point3* rightEyeArea, const Point3* nose,
                      const Point3* lips) const;

  std::unique_ptr<FaceDetector> detector;
  std::unique_ptr<FaceLandmarker> landmarker;
  bool ready = false;

 private:
  // Both engines exist and both networks loaded.
  bool runnable() const;
  int32_t buildRegions(FrameResult& result);
  void writeRecord(float* record, const FrameResult& result) const;
};

// The one instance of the process, and the flag the exports test.
EngineState& engineState();
extern bool initialised;

}  // namespace fl
