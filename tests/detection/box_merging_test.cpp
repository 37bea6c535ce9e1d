// Grouping and blending of candidate boxes, with the worked cases as a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "box_merging.h"

namespace {

using fl::DetectionBox;

struct MergeCase {
  const char* name;
  std::vector<DetectionBox> input;
  int32_t mode;
  float iouThreshold;
  std::vector<DetectionBox> expected;
  float tolerance;  // 0: bit for bit
};

const DetectionBox kA{100, 100, 199, 199, 0.9f};
const DetectionBox kB{110, 100, 209, 199, 0.8f};

std::vector<MergeCase> mergeCases() {
  const float t = 0.3f;
  return {
      {"A/B blend into one box", {kB, kA}, fl::blending, t, {{104.75f, 100, 203.75f, 199, 0.8525f}}, 1e-3f},
      {"A/B hard keeps the seed", {kB, kA}, fl::hard, t, {kA}, 0},
      {"ratio 50/150 merges", {{0, 0, 9, 9, 0.9f}, {5, 0, 14, 9, 0.8f}}, fl::hard, t, {{0, 0, 9, 9, 0.9f}}, 0},
      {"ratio 40/160 stays apart",
       {{0, 0, 9, 9, 0.9f}, {6, 0, 15, 9, 0.8f}},
       fl::hard,
       t,
       {{0, 0, 9, 9, 0.9f}, {6, 0, 15, 9, 0.8f}},
       0},
      // inter 30, union 100: the float32 ratio is exactly the float32 threshold.
      {"ratio equal to threshold stays apart",
       {{0, 0, 7, 9, 0.9f}, {5, 0, 9, 9, 0.8f}},
       fl::blending,
       t,
       {{0, 0, 7, 9, 0.9f}, {5, 0, 9, 9, 0.8f}},
       0},
      {"ratio 40/100 merges", {{0, 0, 7, 9, 0.9f}, {4, 0, 9, 9, 0.8f}}, fl::hard, t, {{0, 0, 7, 9, 0.9f}}, 0},
      // iw = (10 - 10.5) + 1 = 0.5: they intersect, which a low threshold makes visible.
      {"half-pixel gap still intersects",
       {{0, 0, 10, 10, 0.9f}, {10.5f, 0, 20, 10, 0.8f}},
       fl::hard,
       0.01f,
       {{0, 0, 10, 10, 0.9f}},
       0},
      // iw and ih both negative: their product is positive, yet the boxes do not touch.
      {"apart on both axes",
       {{0, 0, 9, 9, 0.9f}, {14, 14, 23, 23, 0.8f}},
       fl::hard,
       0.01f,
       {{0, 0, 9, 9, 0.9f}, {14, 14, 23, 23, 0.8f}},
       0},
      {"one-and-a-half-pixel gap does not",
       {{0, 0, 10, 10, 0.9f}, {11.5f, 0, 20, 10, 0.8f}},
       fl::hard,
       0.0f,
       {{0, 0, 10, 10, 0.9f}, {11.5f, 0, 20, 10, 0.8f}},
       0},
      // B joins A; C overlaps B (50/150) but not A (20/180): chains are not followed.
      {"chain is not followed",
       {{8, 0, 17, 9, 0.7f}, {0, 0, 9, 9, 0.9f}, {3, 0, 12, 9, 0.8f}},
       fl::hard,
       t,
       {{0, 0, 9, 9, 0.9f}, {8, 0, 17, 9, 0.7f}},
       0},
      // B (scored below C) joins A (60/140). C misses A (20/180) and would take B (60/140), but B is
      // grouped already: C, the second seed, stays alone and comes out unchanged.
      {"grouped box joins no later group",
       {{8, 0, 17, 9, 0.8f}, {0, 0, 9, 9, 0.9f}, {4, 0, 13, 9, 0.7f}},
       fl::blending,
       t,
       {{1.8006641f, 0, 10.800665f, 9, 0.8099668f}, {8, 0, 17, 9, 0.8f}},
       1e-5f},
      // B overlaps C (80/120) more than A (60/140), yet joins A, the first seed.
      {"first seed wins",
       {{0, 0, 9, 9, 0.9f}, {4, 0, 13, 9, 0.8f}, {6, 0, 15, 9, 0.85f}},
       fl::hard,
       t,
       {{0, 0, 9, 9, 0.9f}, {6, 0, 15, 9, 0.85f}},
       0},
      {"single box unchanged, blending", {{10.3f, 20.7f, 110.3f, 99.7f, 0.83f}}, fl::blending, t,
       {{10.3f, 20.7f, 110.3f, 99.7f, 0.83f}}, 0},
      {"single box unchanged, hard", {{10.3f, 20.7f, 110.3f, 99.7f, 0.83f}}, fl::hard, t,
       {{10.3f, 20.7f, 110.3f, 99.7f, 0.83f}}, 0},
      {"empty input, blending", {}, fl::blending, t, {}, 0},
      {"empty input, hard", {}, fl::hard, t, {}, 0},
      {"empty input, unknown mode", {}, 7, t, {}, 0},
  };
}

TEST(BoxMerging, WorkedCases) {
  fl::MergeScratch scratch;  // shared on purpose: leftovers of one case must not leak into the next
  for (MergeCase& c : mergeCases()) {
    SCOPED_TRACE(c.name);
    std::vector<DetectionBox> output{{1, 1, 2, 2, 0.1f}};  // stale content must go
    testing::internal::CaptureStdout();
    fl::mergeDetections(c.input, output, c.mode, c.iouThreshold, scratch);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(output.size(), c.expected.size());
    for (size_t k = 0; k < output.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(output[k].x1, c.expected[k].x1, c.tolerance);
      EXPECT_NEAR(output[k].y1, c.expected[k].y1, c.tolerance);
      EXPECT_NEAR(output[k].x2, c.expected[k].x2, c.tolerance);
      EXPECT_NEAR(output[k].y2, c.expected[k].y2, c.tolerance);
      EXPECT_NEAR(output[k].score, c.expected[k].score, c.tolerance);
    }
  }
}

// A blended group can score below a later single box; groups keep the order of their seeds.
TEST(BoxMerging, GroupsKeepSeedOrderEvenWhenBlendedScoreDrops) {
  std::vector<DetectionBox> input{{300, 0, 349, 49, 0.85f}, {0, 0, 49, 49, 0.9f}, {2, 0, 51, 49, 0.71f}};
  std::vector<DetectionBox> output;
  fl::MergeScratch scratch;
  fl::mergeDetections(input, output, fl::blending, 0.3f, scratch);
  ASSERT_EQ(output.size(), 2u);
  EXPECT_LT(output[0].x1, 10.0f);  // the 0.9 group first
  EXPECT_LT(output[0].score, output[1].score);
  EXPECT_GT(output[0].score, 0.71f);
  EXPECT_EQ(output[1].score, 0.85f);
}

TEST(BoxMerging, BlendedBoxLiesWithinItsGroup) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-4.0f, 4.0f);
  std::uniform_real_distribution<float> score(0.7f, 1.0f);
  std::vector<DetectionBox> input;
  for (int k = 0; k < 40; ++k)
    input.push_back({100 + jitter(rng), 80 + jitter(rng), 180 + jitter(rng), 170 + jitter(rng), score(rng)});
  const std::vector<DetectionBox> original = input;
  std::vector<DetectionBox> output;
  fl::MergeScratch scratch;
  fl::mergeDetections(input, output, fl::blending, 0.3f, scratch);
  ASSERT_EQ(output.size(), 1u);
  auto range = [&](float DetectionBox::*field) {
    auto [lo, hi] = std::minmax_element(original.begin(), original.end(),
                                        [&](const auto& a, const auto& b) { return a.*field < b.*field; });
    return std::make_pair((*lo).*field, (*hi).*field);
  };
  for (float DetectionBox::*field : {&DetectionBox::x1, &DetectionBox::y1, &DetectionBox::x2, &DetectionBox::y2,
                                      &DetectionBox::score}) {
    const auto [lo, hi] = range(field);
    EXPECT_GE(output[0].*field, lo - 1e-3f);
    EXPECT_LE(output[0].*field, hi + 1e-3f);
  }
  // The input is left sorted by descending score.
  EXPECT_TRUE(std::is_sorted(input.begin(), input.end(),
                             [](const DetectionBox& a, const DetectionBox& b) { return a.score > b.score; }));
  EXPECT_LE(output[0].score, input.front().score + 1e-6f);
}

// Bit for bit against the blend as written: exp(score) summed in group order from 0, each weight
// exp(s) / total, and every sum built as weight * value + sum in group order. Several scores are ones
// where the single-precision exp differs from a rounded double-precision exp.
TEST(BoxMerging, BlendIsTheFloat32SumInGroupOrder) {
  const float scores[] = {0.901153266f, 0.861122489f, 0.821086228f, 0.812345f, 0.780853391f,
                          0.77f,        0.740027845f, 0.73f,        0.700009763f};
  // A rounding difference in one term often vanishes in the sum; several groups make it show.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
    std::vector<DetectionBox> group;  // descending score: the order the group is built in
    for (float s : scores) {
      group.push_back({101.3f + jitter(rng), 87.9f + jitter(rng), 230.7f + jitter(rng), 241.1f + jitter(rng), s});
    }
    std::vector<DetectionBox> input(group.rbegin(), group.rend());
    std::vector<DetectionBox> output;
    fl::MergeScratch scratch;
    fl::mergeDetections(input, output, fl::blending, 0.3f, scratch);
    ASSERT_EQ(output.size(), 1u);

    float total = 0.0f;
    for (const DetectionBox& b : group) total = total + std::exp(b.score);
    DetectionBox expected{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (const DetectionBox& b : group) {
      const float rate = std::exp(b.score) / total;
      float t = rate * b.x1;
      expected.x1 = t + expected.x1;
      t = rate * b.y1;
      expected.y1 = t + expected.y1;
      t = rate * b.x2;
      expected.x2 = t + expected.x2;
      t = rate * b.y2;
      expected.y2 = t + expected.y2;
      t = b.score * rate;
      expected.score = t + expected.score;
    }
    EXPECT_EQ(output[0].x1, expected.x1);
    EXPECT_EQ(output[0].y1, expected.y1);
    EXPECT_EQ(output[0].x2, expected.x2);
    EXPECT_EQ(output[0].y2, expected.y2);
    EXPECT_EQ(output[0].score, expected.score);
  }
}

TEST(BoxMerging, UnknownModeWritesTheMessageOnceAndGivesNoBoxes) {
  for (int32_t mode : {0, 3, -1}) {
    SCOPED_TRACE(mode);
    std::vector<DetectionBox> input{{0, 0, 9, 9, 0.8f}, {50, 0, 59, 9, 0.9f}, {100, 0, 109, 9, 0.75f}};
    std::vector<DetectionBox> output{kA};
    fl::MergeScratch scratch;
    testing::internal::CaptureStdout();
    fl::mergeDetections(input, output, mode, 0.3f, scratch);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrong type of nms.");
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(input.front().score, 0.9f);  // still sorted
  }
}

}  // namespace
