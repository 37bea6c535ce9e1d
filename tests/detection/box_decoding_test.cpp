// Decoding of hand-made network rows against the real prior table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "box_decoding.h"
#include "prior_boxes.h"

namespace {

// Sum over the four feature levels of the 320 x 240 input, with part cells rounded up: 40 x 30 x 3
// = 3600, 20 x 15 x 2 = 600, 10 x 8 x 2 = 160 and 5 x 4 x 3 = 60. Level 1 therefore starts at row
// 3600 and the last row is 4419.
constexpr size_t kPriors = 4420;

// Sizes and centres come back as fractions of the network input, so the same table serves every
// frame size. The cells and strides are by-products that these tests drop.
std::vector<fl::PriorBox> detectorPriors() {
  std::vector<std::vector<float>> cells, strides;
  std::vector<fl::PriorBox> priors;
  fl::buildPriors({320, 240}, {8.0f, 16.0f, 32.0f, 64.0f},
                  {{10.0f, 16.0f, 24.0f}, {32.0f, 48.0f}, {64.0f, 96.0f}, {128.0f, 192.0f, 256.0f}}, cells,
                  strides, priors);
  return priors;
}

// The score threshold comes first, then the factor on the centre offsets (0.1), the factor inside
// the exponent of the size offsets (0.2), and the frame size the boxes are scaled to.
fl::BoxDecoding decodingFor(int32_t width, int32_t height) { return {0.7f, 0.1f, 0.2f, width, height}; }

// Network outputs where every prior is background until a row is set.
struct Rows {
  // Two values for each prior, background then face. A face score of 0 is below the threshold, so
  // an untouched row yields no box.
  std::vector<float> scores = std::vector<float>(2 * kPriors, 0.0f);
  // Four offsets for each prior: centre x, centre y, width, height. All zero decodes to the prior
  // itself.
  std::vector<float> boxes = std::vector<float>(4 * kPriors, 0.0f);
  void set(size_t row, float face, float d0 = 0, float d1 = 0, float d2 = 0, float d3 = 0) {
    scores[2 * row] = 1.0f - face;
    scores[2 * row + 1] = face;
    boxes[4 * row + 0] = d0;
    boxes[4 * row + 1] = d1;
    boxes[4 * row + 2] = d2;
    boxes[4 * row + 3] = d3;
  }
};

std::vector<fl::DetectionBox> decode(const Rows& rows, int32_t width, int32_t height) {
  // Built on the first call and only read afterwards, so the tests can share it.
  static const std::vector<fl::PriorBox> priors = detectorPriors();
  std::vector<fl::DetectionBox> out;
  fl::decodeDetections(priors, static_cast<int32_t>(kPriors), decodingFor(width, height), rows.scores, rows.boxes,
                       out);
  return out;
}

TEST(BoxDecoding, ScoreMustBeStrictlyAboveThreshold) {
  const float threshold = 0.7f;
  const float above = std::nextafter(threshold, 1.0f);
  struct Case {
    float score;
    bool kept;
  };
  // The neighbours one float step away tell > from >=. NaN compares false with everything, so it
  // is dropped only if the decoder asks whether the score is above the threshold, not whether it
  // is below.
  const Case cases[] = {{threshold, false},
                        {above, true},
                        {std::nextafter(threshold, 0.0f), false},
                        {std::numeric_limits<float>::quiet_NaN(), false},
                        {1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    Rows rows;
    rows.set(3600, c.score);
    const auto out = decode(rows, 320, 240);
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(out[0].score, c.score);
    }
  }
}

TEST(BoxDecoding, ScoreAboveOneIsClampedInTheBox) {
  Rows rows;
  rows.set(10, 1.5f);
  const auto out = decode(rows, 320, 240);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].score, 1.0f);
}

// Level 1, row 7, column 10, size 32: centre (0.525, 0.5), size (0.1, 0.1333) of the input.
constexpr size_t kMiddleRow = 3600 + (7 * 20 + 10) * 2;

TEST(BoxDecoding, AxesScaleIndependentlyWithTheFrame) {
  struct Case {
    int32_t width, height;
    float d0, d1, d2, d3;
    float x1, y1, x2, y2;  // expected, in frame pixels
  };
  const float doubling = 5.0f * std::log(2.0f);  // exp(0.2 * d) == 2
  // The third case traced in x: the centre is 0.525 + 0.1 * 1 * 0.1 = 0.535, or 684.8 pixels, and
  // the doubled width is 0.2 * 1280 = 256, which gives 556.8 to 812.8.
  const Case cases[] = {
      // In the network's own 320 x 240 pixels the prior spans x 152..184, y 104..136.
      {320, 240, 0, 0, 0, 0, 152.0f, 104.0f, 184.0f, 136.0f},
      // 1280 x 720: x by 4, y by 3.
      {1280, 720, 0, 0, 0, 0, 608.0f, 312.0f, 736.0f, 408.0f},
      // Centre moves by 0.1 * d * prior size, sizes double.
      {1280, 720, 1, -1, doubling, doubling, 556.8f, 254.4f, 812.8f, 446.4f},
      {640, 480, -2, 0, 0, doubling, 291.2f, 176.0f, 355.2f, 304.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " d0=" << c.d0);
    Rows rows;
    rows.set(kMiddleRow, 0.9f, c.d0, c.d1, c.d2, c.d3);
    const auto out = decode(rows, c.width, c.height);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].x1, c.x1, 1e-3);
    EXPECT_NEAR(out[0].y1, c.y1, 1e-3);
    EXPECT_NEAR(out[0].x2, c.x2, 1e-3);
    EXPECT_NEAR(out[0].y2, c.y2, 1e-3);
  }
}

// Bit for bit against the formulas in their written order: products left to right, the
// single-precision exp, W and H of the frame. Random rows make a changed order or a double-precision
// exp show up in some of the 4420 boxes.
TEST(BoxDecoding, EveryBoxIsTheFloat32FormulaInWrittenOrder) {
  static const std::vector<fl::PriorBox> priors = detectorPriors();
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> offset(-3.0f, 3.0f);
  Rows rows;
  // The order in which the four arguments are drawn is unspecified, which does no harm: the
  // expected boxes are computed from the stored rows.
  for (size_t r = 0; r < kPriors; ++r) rows.set(r, 0.95f, offset(rng), offset(rng), offset(rng), offset(rng));
  const std::pair<int32_t, int32_t> frames[] = {{1280, 720}, {641, 359}};
  for (auto [width, height] : frames) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto out = decode(rows, width, height);
    // Every row passes the threshold, so out[r] belongs to prior r. The comparison by index below
    // depends on this.
    ASSERT_EQ(out.size(), kPriors);
    auto clamp = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    size_t mismatches = 0;
    for (size_t r = 0; r < kPriors; ++r) {
      const fl::PriorBox& p = priors[r];
      const float* d = &rows.boxes[4 * r];
      // One operation for each statement pins where rounding happens; 0.1 * (d * width) can differ
      // from (0.1 * d) * width in the last bit.
      float cx = 0.1f * d[0];
      cx = cx * p.width;
      cx = cx + p.centerX;
      float cy = 0.1f * d[1];
      cy = cy * p.height;
      cy = cy + p.centerY;
      const float w = std::exp(0.2f * d[2]) * p.width;
      const float h = std::exp(0.2f * d[3]) * p.height;
      // Edges are clamped as fractions before scaling, so a cut edge becomes exactly 0, W or H.
      const fl::DetectionBox expected{W * clamp(cx - 0.5f * w), H * clamp(cy - 0.5f * h), W * clamp(cx + 0.5f * w),
                                      H * clamp(cy + 0.5f * h), 0.95f};
      const fl::DetectionBox& got = out[r];
      // The counter rises only when the bytes differ; the first three mismatches are printed and
      // the rest just counted.
      if (std::memcmp(&got, &expected, sizeof(got)) != 0 && ++mismatches <= 3) {
        ADD_FAILURE() << "prior " << r << ": (" << got.x1 << ", " << got.y1 << ", " << got.x2 << ", " << got.y2
                      << ") instead of (" << expected.x1 << ", " << expected.y1 << ", " << expected.x2 << ", "
                      << expected.y2 << ")";
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(BoxDecoding, BoxesCutByTheFrameEndExactlyOnIt) {
  Rows rows;
  rows.set(0, 0.9f);                            // top-left prior: half of it lies outside
  rows.set(4419, 0.9f, 0, 0, 10.0f, 10.0f);     // bottom-right, grown far past the frame
  rows.set(kMiddleRow, 0.9f, 0, 0, 30.0f, 30.0f);  // grown past every edge
  const auto out = decode(rows, 1280, 720);
  // Boxes follow row order, not the order of the set calls: out[1] is the middle prior (row 3900)
  // and out[2] is row 4419, which at exp(2) times its size also passes the left and top edges.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].x1, 0.0f);
  EXPECT_EQ(out[0].y1, 0.0f);
  EXPECT_EQ(out[1].x2, 1280.0f);
  EXPECT_EQ(out[1].y2, 720.0f);
  EXPECT_EQ(out[2].x1, 0.0f);
  EXPECT_EQ(out[2].y1, 0.0f);
  EXPECT_EQ(out[2].x2, 1280.0f);
  EXPECT_EQ(out[2].y2, 720.0f);
}

TEST(BoxDecoding, RandomRowsStayInsideTheFrame) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> offset(-8.0f, 8.0f);
  Rows rows;
  for (size_t r = 0; r < kPriors; ++r) rows.set(r, 0.95f, offset(rng), offset(rng), offset(rng), offset(rng));
  const auto out = decode(rows, 1280, 720);
  ASSERT_EQ(out.size(), kPriors);
  for (const auto& b : out) {
    ASSERT_GE(b.x1, 0.0f);
    // Equality is allowed because a box wholly outside collapses onto the edge: a 10 pixel prior
    // centred at 4 and moved by -8 with its width shrunk to 2 spans -5 to -3, and both ends clamp
    // to 0.
    ASSERT_LE(b.x1, b.x2);
    ASSERT_LE(b.x2, 1280.0f);
    ASSERT_GE(b.y1, 0.0f);
    ASSERT_LE(b.y1, b.y2);
    ASSERT_LE(b.y2, 720.0f);
  }
}

TEST(BoxDecoding, CandidatesComeInAscendingPriorOrderAndAreAppended) {
  Rows rows;
  rows.set(4419, 0.80f);
  rows.set(5, 0.75f);
  rows.set(3600, 0.95f);
  std::vector<fl::DetectionBox> out{{1, 2, 3, 4, 0.5f}};  // already there; must stay first
  static const std::vector<fl::PriorBox> priors = detectorPriors();
  // Called directly because the decode helper starts from an empty vector and could not show
  // appending.
  fl::decodeDetections(priors, static_cast<int32_t>(kPriors), decodingFor(320, 240), rows.scores, rows.boxes, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].score, 0.5f);
  EXPECT_EQ(out[1].score, 0.75f);
  EXPECT_EQ(out[2].score, 0.95f);
  EXPECT_EQ(out[3].score, 0.80f);
}

TEST(BoxDecoding, ShortOutputsDecodeNothing) {
  Rows full;
  // The only face sits in the last row, whose face score and fourth offset are the final elements
  // of their arrays, so each one-short case removes a value this row needs.
  full.set(kPriors - 1, 0.9f);
  struct Case {
    const char* name;
    size_t scores, boxes;
  };
  const Case cases[] = {{"scores one short", 2 * kPriors - 1, 4 * kPriors},
                        {"boxes one short", 2 * kPriors, 4 * kPriors - 1},
                        {"both empty", 0, 0}};
  static const std::vector<fl::PriorBox> priors = detectorPriors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> scores(full.scores.begin(), full.scores.begin() + c.scores);
    const std::vector<float> boxes(full.boxes.begin(), full.boxes.begin() + c.boxes);
    std::vector<fl::DetectionBox> out;
    fl::decodeDetections(priors, static_cast<int32_t>(kPriors), decodingFor(320, 240), scores, boxes, out);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
