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
  copyPoints(record, FL_RECORD_POINTS, points, FL_POINT_COUNT);
  copyPoints(record, FL_RECORD_CONTOUR, contour, FL_CONTOUR_COUNT);
  copyPoints(record, FL_RECORD_LEFT_BROW, leftBrow, FL_LEFT_BROW_COUNT);
  copyPoints(record, FL_RECORD_RIGHT_BROW, rightBrow, FL_RIGHT_BROW_COUNT);
  copyPoints(record, FL_RECORD_LEFT_EYE, leftEye, FL_LEFT_EYE_COUNT);
  copyPoints(record, FL_RECORD_RIGHT_EYE, rightEye, FL_RIGHT_EYE_COUNT);
  copyPoints(record, FL_RECORD_LEFT_EYE_AREA, leftEyeArea, FL_LEFT_EYE_AREA_COUNT);
  copyPoints(record, FL_RECORD_RIGHT_EYE_AREA, rightEyeArea, FL_RIGHT_EYE_AREA_COUNT);
  copyPoints(record, FL_RECORD_NOSE, nose, FL_NOSE_COUNT);
  copyPoints(record, FL_RECORD_LIPS, lips, FL_LIPS_COUNT);
}

void EngineState::writeRecord(float* record, const FrameResult& result) const {
  if (result.scored) std::memcpy(record + FL_RECORD_SCORE, &result.score, sizeof result.score);
  if (result.hasFaceRect) std::memcpy(record + FL_RECORD_FACE_RECT, result.faceRect, sizeof result.faceRect);
  assembleRecord(record, result.points, result.contour, result.leftBrow, result.rightBrow, result.leftEye,
                 result.rightEye, result.leftEyeArea, result.rightEyeArea, result.nose, result.lips);
}

}  // namespace fl
