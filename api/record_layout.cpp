// The record layout the public header gives hosts is the one the pipeline writes
// (stills/landmark_record.h): a change to either that the other does not follow stops the build.
#include "facelandmarks.h"
#include "landmark_record.h"

namespace fl {

// Where each block starts. A mismatch would give no error at run time: the host would simply read
// one block's values as another's.
static_assert(FL_RECORD_SCORE == kRecordScore, "record layout");
// The score takes one word, and the reserved words begin right after it.
static_assert(FL_RECORD_RESERVED == kRecordScore + 1, "record layout");
// Start plus length has to land on the face rectangle, so the reserved words fill the gap exactly;
// turning one into a field means adjusting both.
static_assert(FL_RECORD_RESERVED + FL_RECORD_RESERVED_WORDS == kRecordFaceRect, "record layout");
static_assert(FL_RECORD_FACE_RECT == kRecordFaceRect, "record layout");
static_assert(FL_RECORD_POINTS == kRecordPoints, "record layout");
static_assert(FL_RECORD_CONTOUR == kRecordContour, "record layout");
static_assert(FL_RECORD_LEFT_BROW == kRecordLeftBrow, "record layout");
static_assert(FL_RECORD_RIGHT_BROW == kRecordRightBrow, "record layout");
static_assert(FL_RECORD_LEFT_EYE == kRecordLeftEye, "record layout");
static_assert(FL_RECORD_RIGHT_EYE == kRecordRightEye, "record layout");
static_assert(FL_RECORD_LEFT_EYE_AREA == kRecordLeftEyeArea, "record layout");
static_assert(FL_RECORD_RIGHT_EYE_AREA == kRecordRightEyeArea, "record layout");
static_assert(FL_RECORD_NOSE == kRecordNose, "record layout");
static_assert(FL_RECORD_LIPS == kRecordLips, "record layout");
// A host that sizes its buffer by FL_RECORD_WORDS would have it overrun if the writer's total were
// larger.
static_assert(FL_RECORD_WORDS == kRecordWords, "record layout");

// Equal starts do not prove equal counts. A host loops over a block with the header's count, and
// one too large would run on into the block behind it.
static_assert(FL_POINT_COUNT == kLandmarkCount, "record layout");
static_assert(FL_CONTOUR_COUNT == kRecordContourCount, "record layout");
static_assert(FL_LEFT_BROW_COUNT == kRecordLeftBrowCount, "record layout");
static_assert(FL_RIGHT_BROW_COUNT == kRecordRightBrowCount, "record layout");
static_assert(FL_LEFT_EYE_COUNT == kRecordLeftEyeCount, "record layout");
static_assert(FL_RIGHT_EYE_COUNT == kRecordRightEyeCount, "record layout");
static_assert(FL_LEFT_EYE_AREA_COUNT == kRecordLeftEyeAreaCount, "record layout");
static_assert(FL_RIGHT_EYE_AREA_COUNT == kRecordRightEyeAreaCount, "record layout");
static_assert(FL_NOSE_COUNT == kRecordNoseCount, "record layout");
static_assert(FL_LIPS_COUNT == kRecordLipsCount, "record layout");

}  // namespace fl
