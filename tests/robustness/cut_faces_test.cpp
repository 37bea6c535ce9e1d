// A real face moved so that every edge and every corner of the frame cuts it, by a quarter and by
// half of its size: the face square then reaches past the frame, and the library must neither read
// outside the image (the sanitizer build checks) nor lose the frame position of the points.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_records.h"
#include "loaded_library.h"

namespace flrobust {
namespace {

struct Cut {
  const char* name;
  int horizontal;  // -1 left edge, 0 none, 1 right edge
  int vertical;    // -1 top edge, 0 none, 1 bottom edge
  float share;     // part of the face's width/height that lies outside the frame
  bool faceExpected;  // false: too little of the face is left for the detector, and none is found
};

std::string cutName(const testing::TestParamInfo<Cut>& info) { return info.param.name; }

struct Photo {
  cv::Mat image;
  cv::Rect2f face;  // mesh bounds on the untouched photo
};

const Photo& photo() {
  static Photo p = [] {
    Photo result;
    result.image = singleFacePhoto();
    if (result.image.empty()) return result;
    cv::Mat frame = fltest::hostFrame(result.image);
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    fltest::LoadedLibrary::initialised().quietAllPoints(frame.ptr<uint8_t>(), frame.cols, frame.rows, record.data());
    if (pointsWritten(record)) result.face = meshBounds(record);
    return result;
  }();
  return p;
}

class CutFaces : public testing::TestWithParam<Cut> {};

TEST_P(CutFaces, PointsStayOnTheFaceInFrameCoordinates) {
  const Cut cut = GetParam();
  const Photo& p = photo();
  ASSERT_FALSE(p.image.empty());
  ASSERT_FALSE(p.face.empty()) << "no face on the uncut photo";
  const cv::Rect2f& face = p.face;
  const int width = p.image.cols, height = p.image.rows;

  // Shift the photo so that the chosen share of the face lies past the chosen edges.
  float dx = 0, dy = 0;
  if (cut.horizontal < 0) dx = -cut.share * face.width - face.x;
  if (cut.horizontal > 0) dx = width - (1.0f - cut.share) * face.width - face.x;
  if (cut.vertical < 0) dy = -cut.share * face.height - face.y;
  if (cut.vertical > 0) dy = height - (1.0f - cut.share) * face.height - face.y;
  dx = std::round(dx), dy = std::round(dy);
  cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::Mat moved;
  cv::warpAffine(p.image, moved, shift, p.image.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                 cv::Scalar(128, 128, 128));
  cv::Mat frame = fltest::hostFrame(moved);
  const cv::Rect2f expected(face.x + dx, face.y + dy, face.width, face.height);

  const auto& library = fltest::LoadedLibrary::initialised();
  std::vector<float> record = fltest::patternedRecord();
  const std::vector<float> before = record;
  ASSERT_EQ(library.quietAllPoints(frame.ptr<uint8_t>(), width, height, record.data()), 0);
  for (int w = 1; w <= 11; ++w) EXPECT_EQ(std::memcmp(&record[w], &before[w], 4), 0) << "word " << w;

  std::vector<float> normalized = fltest::patternedRecord();
  float result = library.quietNormalizedPoints(frame.ptr<uint8_t>(), width, height, normalized.data());
  EXPECT_EQ(std::memcmp(&result, &normalized[0], 4), 0);

  if (!cut.faceExpected) {
    // Only a quarter of the face is in view: no face, which each path reports in its own way.
    ASSERT_FALSE(pointsWritten(record)) << "a face found in a quarter of one";
    EXPECT_EQ(std::memcmp(&record[0], &before[0], 4), 0) << "score written without a face";
    EXPECT_EQ(std::memcmp(normalized.data(), before.data(), before.size() * sizeof(float)), 0)
        << "the normalised path wrote without a face";
    return;
  }
  ASSERT_TRUE(pointsWritten(record)) << "no face found";

  // A cut face's mesh shrinks towards the part in view, but stays on the face: inside the face's
  // own box (with a tenth of slack), and not collapsed.
  cv::Rect2f found = meshBounds(record);
  cv::Rect2f slack(expected.x - 0.1f * expected.width, expected.y - 0.1f * expected.height,
                   1.2f * expected.width, 1.2f * expected.height);
  EXPECT_GT((found & slack).area() / found.area(), 0.9f) << "mesh at " << found << ", face at " << expected;
  EXPECT_GT(found.width, 0.4f * expected.width) << "mesh at " << found << ", face at " << expected;
  EXPECT_GT(found.height, 0.4f * expected.height) << "mesh at " << found << ", face at " << expected;

  // The normalised path saw the same face; its square reaches past the cutting edges.
  ASSERT_TRUE(pointsWritten(normalized));
  int32_t square[4];
  std::memcpy(square, &normalized[8], sizeof square);
  EXPECT_EQ(square[2], square[3]);
  if (cut.horizontal < 0) {
    EXPECT_LT(square[0], 0);
  }
  if (cut.horizontal > 0) {
    EXPECT_GT(square[0] + square[2], width);
  }
  if (cut.vertical < 0) {
    EXPECT_LT(square[1], 0);
  }
  if (cut.vertical > 0) {
    EXPECT_GT(square[1] + square[3], height);
  }
}

INSTANTIATE_TEST_SUITE_P(EdgesAndCorners, CutFaces,
                         testing::Values(Cut{"LeftQuarter", -1, 0, 0.25f, true},
                                         Cut{"RightQuarter", 1, 0, 0.25f, true},
                                         Cut{"TopQuarter", 0, -1, 0.25f, true},
                                         Cut{"BottomQuarter", 0, 1, 0.25f, true},
                                         Cut{"TopLeftQuarter", -1, -1, 0.25f, true},
                                         Cut{"TopRightQuarter", 1, -1, 0.25f, true},
                                         Cut{"BottomLeftQuarter", -1, 1, 0.25f, true},
                                         Cut{"BottomRightQuarter", 1, 1, 0.25f, true},
                                         Cut{"LeftHalf", -1, 0, 0.5f, true},
                                         Cut{"RightHalf", 1, 0, 0.5f, true},
                                         Cut{"TopHalf", 0, -1, 0.5f, true},
                                         Cut{"BottomHalf", 0, 1, 0.5f, true},
                                         Cut{"TopLeftHalf", -1, -1, 0.5f, false},
                                         Cut{"TopRightHalf", 1, -1, 0.5f, false},
                                         Cut{"BottomLeftHalf", -1, 1, 0.5f, false},
                                         Cut{"BottomRightHalf", 1, 1, 0.5f, false}),
                         cutName);

}  // namespace
}  // namespace flrobust
