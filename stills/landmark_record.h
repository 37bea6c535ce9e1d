// Word layout of the caller's record: the score, seven words never written, the face square, then
// the 478 points and the nine groups as x, y, z words, each block where the previous one ends.
// The public header names the same offsets for hosts; api/record_layout.cpp holds the two equal.
#pragma once

#include <cstdint>

#include "landmark_tables.h"
#include "point3.h"

namespace fl {

constexpr int32_t kRecordContourCount = kContourCount;
constexpr int32_t kRecordLeftBrowCount = kLeftBrowCount;
constexpr int32_t kRecordRightBrowCount = kRightBrowCount;
constexpr int32_t kRecordLeftEyeCount = kLeftEyeCount;
constexpr int32_t kRecordRightEyeCount = kRightEyeCount;
constexpr int32_t kRecordLeftEyeAreaCount = kLeftEyeAreaCount;
constexpr int32_t kRecordRightEyeAreaCount = kRightEyeAreaCount;
constexpr int32_t kRecordNoseCount = kNoseCount;
constexpr int32_t kRecordLipsCount = kLipsCount;

constexpr int32_t kRecordScore = 0;
constexpr int32_t kRecordFaceRect = 8;  // x, y, width, height
constexpr int32_t kRecordPoints = kRecordFaceRect + 4;
constexpr int32_t kRecordContour = kRecordPoints + 3 * kLandmarkCount;
constexpr int32_t kRecordLeftBrow = kRecordContour + 3 * kRecordContourCount;
constexpr int32_t kRecordRightBrow = kRecordLeftBrow + 3 * kRecordLeftBrowCount;
constexpr int32_t kRecordLeftEye = kRecordRightBrow + 3 * kRecordRightBrowCount;
constexpr int32_t kRecordRightEye = kRecordLeftEye + 3 * kRecordLeftEyeCount;
constexpr int32_t kRecordLeftEyeArea = kRecordRightEye + 3 * kRecordRightEyeCount;
constexpr int32_t kRecordRightEyeArea = kRecordLeftEyeArea + 3 * kRecordLeftEyeAreaCount;
constexpr int32_t kRecordNose = kRecordRightEyeArea + 3 * kRecordRightEyeAreaCount;
constexpr int32_t kRecordLips = kRecordNose + 3 * kRecordNoseCount;
constexpr int32_t kRecordWords = kRecordLips + 3 * kRecordLipsCount;

static_assert(kLandmarkCount == 478, "landmark numbering");

}  // namespace fl
