// The residual-block kernel at every level that has it, against plain loops of the steps it
// replaces, on buffers against an unreadable page: maps from 1 x 1 up to several chunks of pixels,
// both shortcuts (the input itself; the max-pool of a map twice the size, channel-padded or not),
// the network's channel counts and finite clamps at every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dense_half.h"
#include "guarded_buffer.h"
#include "kernel_levels.h"
#include "random_values.h"
#include "residual_block.h"

namespace {

using fltest::GuardedBuffer;
using fltest::randomValues;
using Values = std::vector<float>;
using Guard = GuardedBuffer::Guard;
// Serves twice: as a bound that never limits anything, and as the starting value of the max-pool
// in plainBlock, below every finite input.
const float kInf = std::numeric_limits<float>::infinity();

// Rounds to float before limiting, so each stage hands a single-precision value to the next.
// Infinite bounds leave the value as it is.
float clampTo(double v, float lo, float hi) { return std::min(std::max(float(v), lo), hi); }

// Lower and upper limits after the depthwise step, after the 1x1 step and after the shortcut is
// added. The initialisers below are positional, so the order of the fields matters.
struct Clamps {
  float dwLo, dwHi, pwLo, pwHi, sumLo, sumHi;
};

// Also filled by position. `top` and `left` are the padding ahead of the map; the padding behind
// it follows from the output size computed in the tests. Cases of stride 1 need cout equal to c,
// and those of stride 2 need even sides, because plainBlock reads the shortcut without bounds
// checks.
struct Case {
  int h, w, c, cout, stride, top, left;
};

// The block as the graph has it: depthwise [c][3][3], 1x1 [cout][c], shortcut, ADD, PReLU.
Values plainBlock(const Case& k, const Values& x, const Values& dw, const Values& dwBias, const Values& pw,
                  const Values& pwBias, const Values& alpha, const Clamps& cl, int ho, int wo) {
  Values mid(size_t(ho) * wo * k.c), y(size_t(ho) * wo * k.cout);
  for (int oy = 0; oy < ho; ++oy)
    for (int ox = 0; ox < wo; ++ox)
      for (int ch = 0; ch < k.c; ++ch) {
        // Sums are kept in double so that the reference adds little rounding of its own to the
        // difference being measured.
        double sum = dwBias[size_t(ch)];
        for (int ky = 0; ky < 3; ++ky)
          for (int kx = 0; kx < 3; ++kx) {
            // Input position under this tap. With h = 4, stride 2 and top = 0, output row 1 covers
            // rows 2, 3 and 4; row 4 lies outside the map.
            const int iy = oy * k.stride + ky - k.top, ix = ox * k.stride + kx - k.left;
            // Skipping a tap outside the map is the same as padding with zeros.
            if (iy < 0 || iy >= k.h || ix < 0 || ix >= k.w) continue;
            sum += double(x[(size_t(iy) * k.w + ix) * k.c + ch]) * dw[size_t(ch) * 9 + ky * 3 + kx];
          }
        mid[(size_t(oy) * wo + ox) * k.c + ch] = clampTo(sum, cl.dwLo, cl.dwHi);
      }
  for (int oy = 0; oy < ho; ++oy)
    for (int ox = 0; ox < wo; ++ox)
      for (int o = 0; o < k.cout; ++o) {
        // Stride 1 keeps the map's size, so this index addresses the same pixel in `mid`, `y` and,
        // for the plain shortcut, `x`.
        const size_t pixel = size_t(oy) * wo + ox;
        double sum = pwBias[size_t(o)];
        for (int ch = 0; ch < k.c; ++ch) sum += double(mid[pixel * k.c + ch]) * pw[size_t(o) * k.c + ch];
        float v = clampTo(sum, cl.pwLo, cl.pwHi);
        // Three outcomes: stride 1 adds the input, stride 2 adds the pooled input, and output
        // channels from c upwards in a halving block add nothing, which is the channel padding.
        // For 16 -> 32, channels 16 to 31 keep their 1x1 result.
        if (k.stride == 1) {
          v += x[pixel * k.c + o];
        } else if (o < k.c) {
          float m = -kInf;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) m = std::max(m, x[((size_t(2 * oy + dy)) * k.w + 2 * ox + dx) * k.c + o]);
          v += m;
        }
        // The clamp comes before the PReLU, so a negative lower bound limits what the slope
        // multiplies. A bound of -1 with slope 0.5 gives no output below -0.5.
        v = clampTo(v, cl.sumLo, cl.sumHi);
        y[pixel * k.cout + o] = v < 0 ? v * alpha[size_t(o)] : v;
      }
  return y;
}

// Maps narrower than the pixel blocks, maps of several chunks (the chunk is a few dozen pixels at
// 128 channels, a few hundred at 16), odd sizes, and the blocks that halve the map with the
// shortcut's channels padded (16 -> 32, 64 -> 128) or not (128 -> 128).
const Case kCases[] = {
    {1, 1, 16, 16, 1, 1, 1},    {2, 2, 128, 128, 1, 1, 1}, {3, 3, 128, 128, 1, 1, 1},  {4, 4, 128, 128, 1, 1, 1},
    {5, 7, 32, 32, 1, 1, 1},    {9, 13, 16, 16, 1, 1, 1},  {6, 25, 64, 64, 1, 1, 1},   {20, 17, 16, 16, 1, 1, 1},
    {12, 12, 128, 128, 1, 1, 1}, {2, 9, 48, 48, 1, 1, 1},  {4, 4, 128, 128, 2, 0, 0},  {8, 8, 64, 128, 2, 0, 0},
    {2, 2, 128, 128, 2, 0, 0},  {16, 16, 32, 64, 2, 0, 0}, {12, 10, 16, 32, 2, 0, 0},  {8, 10, 32, 32, 2, 1, 1},
    {24, 22, 16, 32, 2, 0, 0},
};

TEST(ResidualBlock, MatchesTheStepsItReplacesAtEveryLevel) {
  // Moves on with every array drawn, so no two arrays share a seed.
  uint32_t seed = 70;
  bool ran = false;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    // The 16 -> 16 block stands for the level as a whole: a level that refuses it is passed over,
    // while one that accepts it must take every case below.
    if (!fl::residualBlockSupported(isa, 16, 16)) continue;
    ran = true;
    for (const Case& k : kCases) {
      const std::string what = std::to_string(k.h) + "x" + std::to_string(k.w) + "x" + std::to_string(k.c) + "->" +
                               std::to_string(k.cout) + " stride " + std::to_string(k.stride);
      ASSERT_TRUE(fl::residualBlockSupported(isa, k.c, k.cout)) << what;
      // Stride 1 pads by 2 in total and keeps the size; stride 2 pads by top + 1 and halves it.
      // For h = 8 and top = 1, (8 + 2 - 3) / 2 + 1 = 4 in integer division.
      const int ho = (k.h + (k.stride == 1 ? 2 : k.top + 1) - 3) / k.stride + 1;
      const int wo = (k.w + (k.stride == 1 ? 2 : k.left + 1) - 3) / k.stride + 1;
      const Values x = randomValues(size_t(k.h) * k.w * k.c, seed++);
      const Values dw = randomValues(size_t(k.c) * 9, seed++), dwBias = randomValues(size_t(k.c), seed++);
      const Values pw = randomValues(size_t(k.cout) * k.c, seed++), pwBias = randomValues(size_t(k.cout), seed++);
      const Values alpha = randomValues(size_t(k.cout), seed++);
      // Rearranged as the kernel reads them: taps [9][c], the 1x1 in panels [cout / panel][c][panel].
      const int panel = fl::residualBlockPanel(isa, k.cout);
      // A remainder would leave a partly filled last panel, and the indexing below would run past
      // `panels`, which holds exactly c * cout values.
      ASSERT_EQ(k.cout % panel, 0) << what;
      Values taps(size_t(9) * k.c), panels(size_t(k.c) * k.cout);
      for (int ch = 0; ch < k.c; ++ch)
        for (int t = 0; t < 9; ++t) taps[size_t(t) * k.c + ch] = dw[size_t(ch) * 9 + t];
      // Were the panel 8 wide with c = 16, output 10 and input 3 would land at (1 * 16 + 3) * 8 +
      // 2 = 154.
      for (int o = 0; o < k.cout; ++o)
        for (int ch = 0; ch < k.c; ++ch)
          panels[(size_t(o / panel) * k.c + ch) * panel + o % panel] = pw[size_t(o) * k.c + ch];
      // Unlimited first, then bounds tight enough to matter: a depthwise sum of nine products and
      // a bias can reach 10 in size.
      for (const Clamps& cl : {Clamps{-kInf, kInf, -kInf, kInf, -kInf, kInf}, Clamps{-0.8f, 0.9f, -1.5f, 1.2f, -1.0f, 2.0f}}) {
        const bool clamped = cl.dwHi != kInf;
        const Values expected = plainBlock(k, x, dw, dwBias, pw, pwBias, alpha, cl, ho, wo);
        for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
          GuardedBuffer in(x, guard), t(taps, guard), tb(dwBias, guard), p(panels, guard), pb(pwBias, guard);
          GuardedBuffer a(alpha, guard), out(Values(expected.size(), 0.0f), guard);
          // These are pointers into the guarded buffers, which have to outlive the call.
          const fl::ResidualBlockWeights weights{t.data(), tb.data(), p.data(), pb.data(), a.data()};
          const fl::ResidualBlockShape shape{k.h,      k.w,      k.c,      ho,       wo,       k.cout,
                                             k.stride, k.top,    k.left,   k.stride == 2, cl.dwLo, cl.dwHi,
                                             cl.pwLo,  cl.pwHi,  cl.sumLo, cl.sumHi};
          fl::runResidualBlock(isa, in.data(), weights, shape, out.data());
          const Values actual = out.values();
          // A tolerance, not equality, since the kernel may add and round in another order than
          // the double sums.
          for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 1e-4f)
                << what << (clamped ? " clamped" : "") << (guard == Guard::AFTER ? " guard after" : " guard before")
                << " at " << i;
        }
      }
    }
  }
  // Reached only when no assertion failed, as a failed ASSERT leaves the test at once.
  if (!ran) GTEST_SKIP() << "no level of this processor has the kernel";
}

// The 1x1 weights held as halves: the same bits as the same values in single precision, at every
// level that reads them, on the network's channel counts (and a count fixed only at run time), both
// shortcuts and with clamps; the halves against unreadable pages too.
TEST(ResidualBlock, HalfPrecisionWeightsGiveTheBitsOfTheSameFloats) {
  const Case cases[] = {{9, 13, 16, 16, 1, 1, 1},  {5, 7, 32, 32, 1, 1, 1},    {6, 25, 64, 64, 1, 1, 1},
                        {4, 4, 128, 128, 1, 1, 1}, {2, 9, 48, 48, 1, 1, 1},    {12, 10, 16, 32, 2, 0, 0},
                        {8, 8, 64, 128, 2, 0, 0},  {2, 2, 128, 128, 2, 0, 0}};
  uint32_t seed = 170;
  bool ran = false;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    if (!fl::residualBlockReadsHalves(isa)) continue;
    ran = true;
    for (const Case& k : cases) {
      const std::string what = std::to_string(k.h) + "x" + std::to_string(k.w) + "x" + std::to_string(k.c) + "->" +
                               std::to_string(k.cout) + " stride " + std::to_string(k.stride);
      const int ho = (k.h + (k.stride == 1 ? 2 : k.top + 1) - 3) / k.stride + 1;
      const int wo = (k.w + (k.stride == 1 ? 2 : k.left + 1) - 3) / k.stride + 1;
      const Values x = randomValues(size_t(k.h) * k.w * k.c, seed++);
      // Drawn directly in the kernel's layout: both runs read the same arrays, so no plain
      // reference or rearranging is needed.
      const Values taps = randomValues(size_t(k.c) * 9, seed++), tapBias = randomValues(size_t(k.c), seed++);
      const Values pwBias = randomValues(size_t(k.cout), seed++), alpha = randomValues(size_t(k.cout), seed++);
      // Panels of values that halves hold: random floats cut to a half's 11 significant bits.
      Values panels = randomValues(size_t(k.c) * k.cout, seed++);
      for (float& v : panels) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Clears the low 13 of the 23 stored fraction bits, rounding towards zero: 0.3 becomes
        // 0.2998046875.
        bits &= 0xffffe000u;
        std::memcpy(&v, &bits, sizeof bits);
        // 2^-14 is the smallest normal half. Below it halves have fewer significant bits, so a cut
        // value might no longer fit exactly.
        if (std::fabs(v) < 1.0f / 16384) v = 0.0f;
      }
      std::vector<uint16_t> halves(panels.size());
      // The comparison of bits depends on this: a value changed by the conversion would give the
      // two runs different weights.
      ASSERT_TRUE(fl::exactHalves(panels.data(), int64_t(panels.size()), halves.data())) << what;
      // Floats serve only as a container here, two halves in each. c * cout is even in every case,
      // so the division drops nothing.
      Values halfBytes(halves.size() / 2);
      std::memcpy(halfBytes.data(), halves.data(), halves.size() * sizeof(uint16_t));
      for (const Clamps& cl : {Clamps{-kInf, kInf, -kInf, kInf, -kInf, kInf}, Clamps{-0.8f, 0.9f, -1.5f, 1.2f, -1.0f, 2.0f}}) {
        const fl::ResidualBlockShape shape{k.h,      k.w,      k.c,      ho,       wo,       k.cout,
                                           k.stride, k.top,    k.left,   k.stride == 2, cl.dwLo, cl.dwHi,
                                           cl.pwLo,  cl.pwHi,  cl.sumLo, cl.sumHi};
        for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
          GuardedBuffer in(x, guard), t(taps, guard), tb(tapBias, guard), p(panels, guard), pb(pwBias, guard);
          GuardedBuffer a(alpha, guard), h(halfBytes, guard);
          GuardedBuffer fromFloats(Values(size_t(ho) * wo * k.cout, 0.0f), guard);
          GuardedBuffer fromHalves(Values(size_t(ho) * wo * k.cout, 0.0f), guard);
          fl::runResidualBlock(isa, in.data(), {t.data(), tb.data(), p.data(), pb.data(), a.data()}, shape,
                               fromFloats.data());
          // The float panels are null, so this run has only the halves to take its 1x1 weights
          // from.
          fl::runResidualBlock(isa, in.data(),
                               {t.data(), tb.data(), nullptr, pb.data(), a.data(),
                                reinterpret_cast<const uint16_t*>(h.data())},
                               shape, fromHalves.data());
          const Values expected = fromFloats.values(), actual = fromHalves.values();
          // Compares bytes, so even a zero of the other sign counts as a difference.
          ASSERT_EQ(0, std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)))
              << what << (cl.dwHi != kInf ? " clamped" : "") << (guard == Guard::AFTER ? " guard after" : " guard before");
        }
      }
    }
  }
  // Placed ahead of the skip so that it is checked on every processor.
  EXPECT_FALSE(fl::residualBlockReadsHalves(fl::KernelIsa::NONE));
  if (!ran) GTEST_SKIP() << "no level of this processor reads half-precision weights";
}

// The pairs cover counts that are not multiples of 16 (24 and 40), fewer outputs than inputs, 256
// channels where the cases above stop at 128, and no input channels. They must be refused without
// a kernel level and at the detected one alike.
TEST(ResidualBlock, RefusesWhatItCannotDo) {
  const fl::KernelIsa top = fl::detectedKernelIsa();
  for (fl::KernelIsa isa : {fl::KernelIsa::NONE, top})
    for (auto [c, cout] :
         {std::pair{24, 24}, std::pair{32, 16}, std::pair{256, 256}, std::pair{0, 16}, std::pair{16, 40}})
      EXPECT_FALSE(fl::residualBlockSupported(isa, c, cout)) << c << " -> " << cout;
}

}  // namespace
