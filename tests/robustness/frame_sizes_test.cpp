// Frames of every size the limits allow, through the real library: degenerate ones (one pixel,
// one row, one column), frames smaller than the landmark crop, 8K frames and extreme aspect
// ratios, each with noise and with a real face photo stretched over it.
#include <algorithm>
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

struct FrameSize {
  int width, height;
  bool faceExpected;  // a stretched photo of this size still shows a findable face
};

std::string sizeName(const testing::TestParamInfo<FrameSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

const cv::Mat& facePhoto() {
  return singleFacePhoto();
}

// The mesh bounds on the photo at its own size: the reference for "points on the face".
const cv::Rect2f& referenceFace() {
  static cv::Rect2f bounds = [] {
    cv::Mat frame = fltest::hostFrame(facePhoto());
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    fltest::LoadedLibrary::initialised().quietAllPoints(frame.ptr<uint8_t>(), frame.cols, frame.rows, record.data());
    return pointsWritten(record) ? meshBounds(record) : cv::Rect2f();
  }();
  return bounds;
}

cv::Mat noise(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  cv::RNG rng(uint64_t(width) * 7919u + uint64_t(height));
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// What every successful call promises, face or not.
void expectSound(const std::vector<float>& before, const std::vector<float>& after, bool pixelPath) {
  for (int w = 1; w <= (pixelPath ? 11 : 7); ++w) EXPECT_TRUE(sameBits(before[w], after[w])) << "word " << w;
  if (pixelPath) {
    for (int w = FL_RECORD_POINTS; w < FL_RECORD_WORDS; ++w)
      ASSERT_TRUE(std::isfinite(after[w])) << "word " << w << " is " << after[w];
  }
}

// Both exports on one frame, each on a patterned record; checks what every call promises.
struct BothPaths {
  std::vector<float> before = fltest::patternedRecord();
  std::vector<float> pixel = before;
  std::vector<float> normalized = before;
};

BothPaths runBothPaths(const cv::Mat& frame) {
  BothPaths run;
  const auto& library = fltest::LoadedLibrary::initialised();
  EXPECT_EQ(library.quietAllPoints(frame.ptr<uint8_t>(), frame.cols, frame.rows, run.pixel.data()), 0);
  expectSound(run.before, run.pixel, true);
  const float result = library.quietNormalizedPoints(frame.ptr<uint8_t>(), frame.cols, frame.rows, run.normalized.data());
  EXPECT_TRUE(sameBits(result, run.normalized[0]));
  expectSound(run.before, run.normalized, false);
  return run;
}

class FrameSizes : public testing::TestWithParam<FrameSize> {};

TEST_P(FrameSizes, NoiseFramesAreFramesWithoutCrash) {
  const FrameSize size = GetParam();
  runBothPaths(fltest::hostFrame(noise(size.width, size.height)));
}

TEST_P(FrameSizes, StretchedPhotoKeepsPointsOnTheFace) {
  const FrameSize size = GetParam();
  ASSERT_FALSE(facePhoto().empty());
  cv::Mat stretched;
  cv::resize(facePhoto(), stretched, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
  const BothPaths run = runBothPaths(fltest::hostFrame(stretched));
  if (testing::Test::HasFailure()) return;
  const std::vector<float>& record = run.pixel;
  const std::vector<float>& before = run.before;
  const std::vector<float>& normalized = run.normalized;

  if (!size.faceExpected) return;
  ASSERT_TRUE(pointsWritten(record)) << "no face found";
  ASSERT_FALSE(referenceFace().empty());
  const float sx = float(size.width) / float(facePhoto().cols), sy = float(size.height) / float(facePhoto().rows);
  const cv::Rect2f& ref = referenceFace();
  cv::Rect2f expected(ref.x * sx, ref.y * sy, ref.width * sx, ref.height * sy);
  cv::Rect2f found = meshBounds(record);
  float overlap = (found & expected).area() / (found | expected).area();
  EXPECT_GT(overlap, 0.6f) << "mesh at " << found << ", face at " << expected;
  EXPECT_GT(record[0], 0.5f);
  EXPECT_FALSE(sameBits(normalized[0], before[0])) << "the normalised path found no face";
}

// The largest frame the limits allow: width * height * 4 = 2147483644 bytes, one below the int32
// maximum, so any byte count kept in 32 bits on the way (or an off-by-one in the check) shows.
TEST(FrameSizeLimit, LargestAllowedFrameIsAFrameWithoutAFace) {
  const int32_t width = 536870911, height = 1;
  std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x40);
  const auto& library = fltest::LoadedLibrary::initialised();

  std::vector<float> record = fltest::patternedRecord();
  const std::vector<float> before = record;
  ASSERT_EQ(library.quietAllPoints(pixels.data(), width, height, record.data()), 0);
  EXPECT_FALSE(pointsWritten(record)) << "a face in a flat frame";
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + FL_RECORD_POINTS, record.begin(),
                         [](float a, float b) { return sameBits(a, b); }));

  std::vector<float> normalized = fltest::patternedRecord();
  float result = library.quietNormalizedPoints(pixels.data(), width, height, normalized.data());
  EXPECT_TRUE(sameBits(result, before[0]));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), normalized.begin(),
                         [](float a, float b) { return sameBits(a, b); }));
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameSizes,
                         testing::Values(FrameSize{1, 1, false}, FrameSize{1, 9, false}, FrameSize{9, 1, false},
                                         FrameSize{2, 2, false}, FrameSize{1, 4000, false},
                                         FrameSize{4000, 1, false}, FrameSize{2, 20000, false},
                                         FrameSize{20000, 2, false}, FrameSize{16, 12, false},
                                         FrameSize{96, 64, true}, FrameSize{191, 127, true},
                                         FrameSize{640, 480, true}, FrameSize{7680, 4320, true},
                                         FrameSize{4320, 7680, false}),
                         sizeName);

}  // namespace
}  // namespace flrobust
