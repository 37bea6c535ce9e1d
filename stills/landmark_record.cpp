/*
 * Lays a finished FrameResult out in the caller's flat float array. The score and the face square
 * are written only when the frame produced them, the points and groups on each call. The copies
 * check no length, so the record must have room for kRecordWords words.
 */
#include <cstring>

#include "engine_state.h"

namespace fl {

namespace {
// Raw word copies: no conversion, so a group element stays bit for bit its point.
void copyPoints(float* record, int32_t word, const Point3* points, int32_t count) {
  std::memcpy(record + word, points, sizeof(Point3) * static_cast<size_t>(count));
}
}  // namespace

void EngineState::assembleRecord(float* record, const Point3* points, const Point3* contour,
                                 const Point3* leftBrow, const Point3* rightBrow, const Point3* leftEye,
                                 const Point3* rightEye, const Point3* leftEyeArea,
                                 const Point3* rightEyeArea, const Point3* nose, const Point3* lips) const {
  // The points start at word 12 and take 3 * 478 = 1434 words, so the contour follows at word
  // 1446.
  copyPoints(record, kRecordPoints, points, kLandmarkCount);
  copyPoints(record, kRecordContour, contour, kRecordContourCount);
  copyPoints(record, kRecordLeftBrow, leftBrow, kRecordLeftBrowCount);
  copyPoints(record, kRecordRightBrow, rightBrow, kRecordRightBrowCount);
  copyPoints(record, kRecordLeftEye, leftEye, kRecordLeftEyeCount);
  copyPoints(record, kRecordRightEye, rightEye, kRecordRightEyeCount);
  copyPoints(record, kRecordLeftEyeArea, leftEyeArea, kRecordLeftEyeAreaCount);
  copyPoints(record, kRecordRightEyeArea, rightEyeArea, kRecordRightEyeAreaCount);
  copyPoints(record, kRecordNose, nose, kRecordNoseCount);
  copyPoints(record, kRecordLips, lips, kRecordLipsCount);
}

void EngineState::writeRecord(float* record, const FrameResult& result) const {
  if (result.scored) std::memcpy(record + kRecordScore, &result.score, sizeof result.score);
  // The four int32 values are copied as bits, so a reader must take these words as integers, not
  // as floats.
  if (result.hasFaceRect) std::memcpy(record + kRecordFaceRect, result.faceRect, sizeof result.faceRect);
  assembleRecord(record, result.points, result.contour, result.leftBrow, result.rightBrow, result.leftEye,
                 result.rightEye, result.leftEyeArea, result.rightEyeArea, result.nose, result.lips);
}

}  // namespace fl
