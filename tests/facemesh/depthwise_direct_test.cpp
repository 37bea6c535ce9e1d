// The direct 3x3 depthwise kernel against plain loops, on the face-mesh network's shapes and on the
// small and narrow maps where its edge handling is all there is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "depthwise_direct.h"

namespace {

// The reference result. Pixels are stored row by row with the channels together, while the weights
// hold nine consecutive values for each channel. It sums in double, so its own rounding stays far
// below the tolerance of the comparison.
std::vector<float> plainDepthwise(const std::vector<float>& x, int h, int w, int c, const std::vector<float>& weights,
                                  const float* bias, float lo, float hi) {
  std::vector<float> y(size_t(h) * w * c);
  for (int oy = 0; oy < h; ++oy)
    for (int ox = 0; ox < w; ++ox)
      for (int ch = 0; ch < c; ++ch) {
        double sum = bias ? bias[ch] : 0.0;
        for (int ky = 0; ky < 3; ++ky)
          for (int kx = 0; kx < 3; ++kx) {
            // Padding is one zero pixel on each side, done by skipping what falls outside. For a 1
            // x 1 map only the centre weight, index 4 of the nine, takes part.
            const int iy = oy + ky - 1, ix = ox + kx - 1;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            sum += double(x[(size_t(iy) * w + ix) * c + ch]) * weights[size_t(ch) * 9 + ky * 3 + kx];
          }
        // Clamps after the bias is added; infinite limits leave a finite sum as it is.
        y[(size_t(oy) * w + ox) * c + ch] = std::fmin(std::fmax(float(sum), lo), hi);
      }
  return y;
}

struct Shape {
  int height, width, channels;
  bool withBias;
  float lo, hi;
};

const float kInf = std::numeric_limits<float>::infinity();

const Shape kShapes[] = {
    // The network's stride-1 depthwise layers.
    {96, 96, 16, true, -kInf, kInf}, {48, 48, 32, true, -kInf, kInf}, {24, 24, 64, true, -kInf, kInf},
    {12, 12, 128, true, -kInf, kInf}, {16, 16, 32, true, -kInf, kInf}, {2, 2, 128, true, -kInf, kInf},
    // Edges: one pixel, one row, one column, widths around the four-pixel step.
    {1, 1, 16, true, -kInf, kInf}, {1, 9, 16, false, -kInf, kInf}, {7, 1, 32, true, -kInf, kInf},
    {3, 4, 16, true, -kInf, kInf}, {3, 5, 16, true, -kInf, kInf}, {4, 6, 48, false, -kInf, kInf},
    {5, 13, 16, true, -kInf, kInf},
    // A fused clamp.
    {9, 11, 32, true, 0.0f, 6.0f}, {6, 6, 16, true, -1.0f, 1.0f},
};

class DirectDepthwise : public testing::TestWithParam<Shape> {};

TEST_P(DirectDepthwise, MatchesPlainLoops) {
  const Shape& s = GetParam();
  // The seed comes from the shape, so a failing case repeats with the same data: 3 x 4 x 16 gives
  // 3056.
  std::mt19937 random(s.height * 1000 + s.width * 10 + s.channels);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> x(size_t(s.height) * s.width * s.channels), weights(size_t(s.channels) * 9), bias(s.channels);
  for (float& v : x) v = value(random);
  for (float& v : weights) v = value(random);
  for (float& v : bias) v = value(random);
  const float* b = s.withBias ? bias.data() : nullptr;
  const std::vector<float> want = plainDepthwise(x, s.height, s.width, s.channels, weights, b, s.lo, s.hi);
  int levels = 0;
  // Walks from the best level of this processor down to 0, so the lower levels are checked on the
  // same machine. This relies on the numeric order of KernelIsa.
  for (int32_t l = int32_t(fl::detectedKernelIsa()); l >= 0; --l) {
    const fl::KernelIsa isa = fl::KernelIsa(l);
    if (!fl::directDepthwiseAvailable(isa, s.channels)) continue;
    SCOPED_TRACE(fl::kernelIsaName(isa));
    ++levels;
    // The canary after the output must stay as it is.
    std::vector<float> y(x.size() + 16, 12345.0f);
    fl::directDepthwise3x3(isa, x.data(), s.height, s.width, s.channels, weights.data(), b, s.lo, s.hi, y.data());
    // Not exact, since float sums taken in another order, or with fused multiply-adds, round
    // differently from the double reference.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(y[i], want[i], 2e-5f) << "element " << i;
    for (size_t i = want.size(); i < y.size(); ++i) ASSERT_EQ(y[i], 12345.0f);
  }
  // Reports a skip, because passing would suggest that a kernel had been compared.
  if (levels == 0) GTEST_SKIP() << "no level of this processor has the direct depthwise kernel";
}

INSTANTIATE_TEST_SUITE_P(Shapes, DirectDepthwise, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, for example 6x6x16_clamped. Two shapes differing only in
                           // their limits would clash.
                           const Shape& s = info.param;
                           return std::to_string(s.height) + "x" + std::to_string(s.width) + "x" +
                                  std::to_string(s.channels) + (s.withBias ? "" : "_no_bias") +
                                  (std::isinf(s.hi) ? "" : "_clamped");
                         });

TEST(DirectDepthwise, TakesOnlyWholeBlocksOfSixteenChannels) {
  // 0 and -16 leave no remainder when divided by 16, so a remainder test alone wouldn't refuse
  // them; the count must also be positive.
  for (int c : {0, 1, 8, 15, 17, 24, -16}) {
    for (fl::KernelIsa isa : {fl::KernelIsa::NONE, fl::KernelIsa::AVX512})
      EXPECT_FALSE(fl::directDepthwiseAvailable(isa, c)) << c;
  }
}

}  // namespace
