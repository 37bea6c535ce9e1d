// The process-wide owner of both engines, and the per-frame work done with them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "detection_box.h"
#include "diagnostic_lines.h"
#include "landmark_record.h"
#include "point3.h"
#include "pixel_source.h"
#include "region_resize.h"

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

  // The steps of a frame, in the order both paths take them (the benchmark times them one by one).
  // The detector's pass on the frame: 0 with `faces` holding the face squares, best first (empty
  // without a face), or -1 when the pass could not run.
  int32_t findFaces(const PixelSource& frame, std::vector<FaceRect>& faces);
  // The two halves of findFaces: the detector's input sampled from the frame, then the detector's
  // pass on that input (the latest sampled frame's).
  int32_t sampleDetectorFrame(const PixelSource& frame);
  int32_t detectSampledFrame(const PixelSource& frame, std::vector<FaceRect>& faces);
  // The landmark pass on one face square: 0 with the points in square pixels and the score in
  // `result`, or -1 when the square cannot be sampled or the landmark network did not run
  // (incomplete outputs go on as zeros).
  int32_t landmarkPass(const PixelSource& frame, const FaceRect& square, FrameResult& result);

  // Pixel path, after findFaces found `square`: its line and the landmark pass, points moved into
  // frame pixels; 0, or -1 as landmarkPass (the line is then all the frame prints).
  int32_t locateInFrame(const PixelSource& frame, const FaceRect& square, FrameResult& result);
  // Pixel path, last step: the point lines, all lines in one write, the groups and the record.
  void finishPixelFrame(FrameResult& result, float* record);
  // Normalised path: 0, 1 without a face, -1 as above.
  int32_t locateNormalizedLandmarks(const PixelSource& frame, FrameResult& result);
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
  // The two halves of landmarkPass: the network input into landmarkInput_, then the pass on it.
  int32_t sampleLandmarkInput(const PixelSource& frame, const FaceRect& square);
  int32_t inferSampledSquare(const FaceRect& square, FrameResult& result);
  void writeRecord(float* record, const FrameResult& result) const;

  // Per-frame working storage of network-input size, kept so that frames allocate nothing.
  RegionResize sampler_;
  std::vector<uint8_t> detectorInput_;
  std::vector<uint8_t> landmarkInput_;
  std::vector<FaceRect> faces_;
  DiagnosticLines lines_;
};

// The one instance of the process, and the flag the exports test.
EngineState& engineState();
extern bool initialised;

}  // namespace fl
