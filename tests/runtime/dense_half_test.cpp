// The half-precision dense kernel at every level that has it, against a plain loop over the same
// weights in single precision, on buffers against an unreadable page; and which single-precision
// values it can hold exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dense_half.h"
#include "guarded_buffer.h"
#include "kernel_levels.h"

namespace {

using fltest::GuardedBuffer;
using Guard = GuardedBuffer::Guard;

// Each value goes through both converters, one at a time and as an array of length one, so the two
// must agree on what is exact and on the bits. Where `exact` is false only the returned flag is
// checked; the 0 in `bits` is a filler that is never compared.
TEST(DenseHalf, HoldsExactlyTheHalfPrecisionValues) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    bool exact;
    uint16_t bits;
  };
  // A half has a 5-bit exponent biased by 15 and 10 fraction bits: -2.5 is -1.25 * 2^1, so sign
  // 0x8000, exponent 16 << 10 = 0x4000 and fraction 0.25 * 1024 = 0x100 give 0xc100. The table
  // takes both sides of each edge: 65504 is the largest finite half and 65520 lies halfway to the
  // next step; 2^-24 is the smallest subnormal and 2^-25 is half of it; 1 + 2^-10 is one step
  // above 1 and 1 + 2^-11 half a step. NaN must be refused although halves have NaNs.
  const Case cases[] = {
      {0.0f, true, 0x0000},          {-0.0f, true, 0x8000},          {1.0f, true, 0x3c00},
      {-2.5f, true, 0xc100},         {65504.0f, true, 0x7bff},       {std::ldexp(1.0f, -14), true, 0x0400},
      {std::ldexp(1.0f, -24), true, 0x0001}, {std::ldexp(3.0f, -24), true, 0x0003},
      {std::ldexp(1023.0f, -24), true, 0x03ff}, {1.0f + std::ldexp(1.0f, -10), true, 0x3c01},
      {inf, true, 0x7c00},           {-inf, true, 0xfc00},
      {1.0f + std::ldexp(1.0f, -11), false, 0}, {65520.0f, false, 0}, {std::ldexp(1.0f, -25), false, 0},
      {std::ldexp(3.0f, -25), false, 0}, {0.1f, false, 0}, {std::nanf(""), false, 0},
      {std::numeric_limits<float>::denorm_min(), false, 0},
  };
  std::vector<float> exactValues;
  std::vector<uint16_t> exactBits;
  for (const Case& c : cases) {
    // No expected pattern in the table is 0xdead, so a converter that returns true without writing
    // its output is caught. The results are compared as bits, which also tells -0.0 from 0.0.
    uint16_t half = 0xdead, many = 0xdead;
    EXPECT_EQ(fl::exactHalf(c.value, half), c.exact) << c.value;
    EXPECT_EQ(fl::exactHalves(&c.value, 1, &many), c.exact) << c.value;
    if (c.exact) {
      EXPECT_EQ(half, c.bits) << c.value;
      EXPECT_EQ(many, c.bits) << c.value;
      exactValues.push_back(c.value);
      exactBits.push_back(c.bits);
    }
  }
  // Many at once: all of them, then one that is not a half among them.
  std::vector<uint16_t> halves(exactValues.size());
  EXPECT_TRUE(fl::exactHalves(exactValues.data(), int64_t(exactValues.size()), halves.data()));
  EXPECT_EQ(halves, exactBits);
  // Three exact values stand before 0.1 and nine after it, so the refusal must come from the
  // middle of the array, neither its first nor its last element. The output grows with the input
  // to 13 entries, because the converter may write up to the full count.
  exactValues.insert(exactValues.begin() + 3, 0.1f);
  halves.resize(exactValues.size());
  EXPECT_FALSE(fl::exactHalves(exactValues.data(), int64_t(exactValues.size()), halves.data()));
}

// Values that halves hold exactly: multiples of 1/1024 in [-2, 2].
std::vector<float> halfValues(size_t n, uint32_t seed) {
  // The largest magnitude is 2048 / 1024 = 2, and between 1 and 2 neighbouring halves are exactly
  // 1/1024 apart, so no value here needs rounding. A finer step or a wider range would make the
  // packing below fail its assertion.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> dist(-2048, 2048);
  std::vector<float> v(n);
  for (float& x : v) x = float(dist(random)) / 1024.0f;
  return v;
}

TEST(DenseHalf, MatchesAPlainLoopAtEveryLevel) {
  struct Size {
    int inputs, outputs;
  };
  // The face mesh's head (288 -> 1404) and a region head (128 -> 160); panels cut short at the end.
  const Size sizes[] = {{288, 1404}, {128, 160}, {128, 142}, {37, 130}, {4096, 1}, {64, 64}};
  uint32_t seed = 90;
  bool ran = false;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    if (!fl::denseHalfSupported(isa, 288, 1404)) continue;
    // Support for the face mesh head decides whether a level has the kernel; once it does, every
    // other size in the table must be accepted too.
    ran = true;
    const int panel = fl::denseHalfPanel(isa);
    for (const Size& z : sizes) {
      const std::string what = std::to_string(z.inputs) + " -> " + std::to_string(z.outputs);
      ASSERT_TRUE(fl::denseHalfSupported(isa, z.inputs, z.outputs)) << what;
      const std::vector<float> x = halfValues(size_t(z.inputs), seed++);
      const std::vector<float> w = halfValues(size_t(z.inputs) * z.outputs, seed++);
      const std::vector<float> bias = halfValues(size_t(z.outputs), seed++);
      // Outputs are rounded up to whole panels: with a panel of 16, 142 outputs become (142 + 15)
      // / 16 * 16 = 144. The lanes past the last output keep zero weights and a zero bias.
      const int padded = (z.outputs + panel - 1) / panel * panel;
      std::vector<uint16_t> packed(size_t(padded) * z.inputs, 0);
      // The packed order is panel, then input, then lane within the panel. With a panel of 16 and
      // 37 inputs, output 17 and input 2 land at (1 * 37 + 2) * 16 + 1 = 625. The assertion does
      // the packing as well: exactHalf writes the element it checks.
      for (int o = 0; o < z.outputs; ++o)
        for (int i = 0; i < z.inputs; ++i)
          ASSERT_TRUE(fl::exactHalf(w[size_t(o) * z.inputs + i], packed[(size_t(o / panel) * z.inputs + i) * panel + o % panel]));
      std::vector<float> paddedBias(size_t(padded), 0.0f);
      std::copy(bias.begin(), bias.end(), paddedBias.begin());
      std::vector<float> expected(size_t(z.outputs));
      for (int o = 0; o < z.outputs; ++o) {
        // The products are multiples of 2^-20 and at most 4 in size, so even 4096 of them add up
        // in a double without rounding. The only rounding in the expected value is the final
        // conversion to float.
        double sum = bias[size_t(o)];
        for (int i = 0; i < z.inputs; ++i) sum += double(x[size_t(i)]) * w[size_t(o) * z.inputs + i];
        expected[size_t(o)] = std::min(std::max(float(sum), -20.0f), 25.0f);
      }
      // The halves go through the guarded buffer as floats' worth of bytes.
      std::vector<float> packedBytes((packed.size() + 1) / 2);
      // GuardedBuffer takes floats only, so the halves travel two to a float, with the count
      // rounded up so that an odd last half still fits.
      std::memcpy(packedBytes.data(), packed.data(), packed.size() * sizeof(uint16_t));
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer in(x, guard), weights(packedBytes, guard), b(paddedBias, guard);
        // The output has room for the real outputs only, while weights and bias are padded to
        // whole panels. A kernel that stores a full last panel therefore faults on the guard page
        // after it.
        GuardedBuffer out(std::vector<float>(size_t(z.outputs), 0.0f), guard);
        fl::runDenseHalf(isa, in.data(), reinterpret_cast<const uint16_t*>(weights.data()), b.data(),
                         {z.inputs, z.outputs, -20.0f, 25.0f}, out.data());
        const std::vector<float> actual = out.values();
        // The tolerance is relative above 1 and absolute below it: 1e-4 for an expected 0.3, 2e-3
        // for an expected 20.
        for (size_t o = 0; o < actual.size(); ++o)
          ASSERT_NEAR(actual[o], expected[o], 1e-4f * std::max(1.0f, std::fabs(expected[o])))
              << what << (guard == Guard::AFTER ? " guard after" : " guard before") << " at " << o;
      }
    }
    EXPECT_FALSE(fl::denseHalfSupported(isa, 10, 10)) << "a layer this small stays with XNNPACK";
  }
  EXPECT_FALSE(fl::denseHalfSupported(fl::KernelIsa::NONE, 288, 1404));
  // Without this, a processor on which no level has the kernel would report a pass although
  // nothing was compared.
  if (!ran) GTEST_SKIP() << "no level of this processor has the kernel";
}

}  // namespace
