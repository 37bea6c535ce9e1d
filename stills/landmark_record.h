// Word layout of the caller's record, as the public header gives it.
#pragma once

#include <cstdint>

#include "facelandmarks.h"

namespace fl {

constexpr int32_t kRecordWords = FL_RECORD_WORDS;
constexpr int32_t kRecordContourCount = FL_CONTOUR_COUNT;
constexpr int32_t kRecordLeftBrowCount = FL_LEFT_BROW_COUNT;
constexpr int32_t kRecordRightBrowCount = FL_RIGHT_BROW_COUNT;
constexpr int32_t kRecordLeftEyeCount = FL_LEFT_EYE_COUNT;
constexpr int32_t kRecordRightEyeCount = FL_RIGHT_EYE_COUNT;
constexpr int32_t kRecordLeftEyeAreaCount = FL_LEFT_EYE_AREA_COUNT;
constexpr int32_t kRecordRightEyeAreaCount = FL_RIGHT_EYE_AREA_COUNT;
constexpr int32_t kRecordNoseCount = FL_NOSE_COUNT;
constexpr int32_t kRecordLipsCount = FL_LIPS_COUNT;

// Each block starts where the previous one ends and the last one ends the record.
static_assert(FL_RECORD_POINTS == FL_RECORD_FACE_RECT + 4, "points follow the face square");
static_assert(FL_RECORD_CONTOUR == FL_RECORD_POINTS + 3 * FL_POINT_COUNT, "layout");
static_assert(FL_RECORD_LEFT_BROW == FL_RECORD_CONTOUR + 3 * FL_CONTOUR_COUNT, "layout");
static_assert(FL_RECORD_RIGHT_BROW == FL_RECORD_LEFT_BROW + 3 * FL_LEFT_BROW_COUNT, "layout");
static_assert(FL_RECORD_LEFT_EYE == FL_RECORD_RIGHT_BROW + 3 * FL_RIGHT_BROW_COUNT, "layout");
static_assert(FL_RECORD_RIGHT_EYE == FL_RECORD_LEFT_EYE + 3 * FL_LEFT_EYE_COUNT, "layout");
static_assert(FL_RECORD_LEFT_EYE_AREA == FL_RECORD_RIGHT_EYE + 3 * FL_RIGHT_EYE_COUNT, "layout");
static_assert(FL_RECORD_RIGHT_EYE_AREA == FL_RECORD_LEFT_EYE_AREA + 3 * FL_LEFT_EYE_AREA_COUNT, "layout");
static_assert(FL_RECORD_NOSE == FL_RECORD_RIGHT_EYE_AREA + 3 * FL_RIGHT_EYE_AREA_COUNT, "layout");
static_assert(FL_RECORD_LIPS == FL_RECORD_NOSE + 3 * FL_NOSE_COUNT, "layout");
static_assert(FL_RECORD_WORDS == FL_RECORD_LIPS + 3 * FL_LIPS_COUNT, "layout");
static_assert(FL_POINT_COUNT == 478, "landmark numbering");

}  // namespace fl
