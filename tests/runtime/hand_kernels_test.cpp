// The hand-written kernels at every instruction-set level this processor runs, called directly on
// buffers that end (or start) at an unreadable page: odd widths and heights exercise the pixel-block
// tails and the borders, and any access outside the buffers faults.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "add_prelu.h"
#include "dense_conv.h"
#include "depthwise_direct.h"
#include "depthwise_pointwise.h"
#include "dilated_conv.h"
#include "general_conv.h"
#include "guarded_buffer.h"
#include "image_conv.h"
#include "kernel_levels.h"
#include "kernel_table.h"
#include "narrow_conv.h"
#include "random_values.h"
#include "winograd_conv.h"

namespace {

using fltest::GuardedBuffer;
using fltest::randomValues;
using Values = std::vector<float>;
using Guard = GuardedBuffer::Guard;
// Passed as a clamp bound it switches that side off: min(max(v, -inf), inf) gives back v.
const float kInf = std::numeric_limits<float>::infinity();

// NHWC convolution with 3x3 weights [cout][3][3][cin / groups]; groups is 1 or cin (depthwise).
Values convolve3x3(const Values& x, int h, int w, int cin, const Values& weights, const Values& bias, int cout,
                   int groups, int stride, int top, int left, int ho, int wo, float lo, float hi) {
  // An output reads only the inputs of its own group. With groups equal to cin this is 1, and for
  // cin = cout = 32 output 5 falls in group 5 and reads channel 5 alone; with groups 1 it is cin,
  // and the group is 0 for each output. Both cin and cout have to be multiples of groups.
  const int perGroup = cin / groups;
  Values y(size_t(ho) * wo * cout);
  for (int oy = 0; oy < ho; ++oy)
    for (int ox = 0; ox < wo; ++ox)
      for (int o = 0; o < cout; ++o) {
        const int g = o / (cout / groups);
        // Accumulating in double keeps the reference's own rounding far below the tolerance of
        // expectNear. The sum is rounded to float once, just before the clamp.
        double sum = bias[size_t(o)];
        for (int ky = 0; ky < 3; ++ky)
          for (int kx = 0; kx < 3; ++kx) {
            // Maps an output pixel and a tap back to the input. With top = 1, output row 0 and ky
            // = 0 give row -1, which is skipped, and skipping a tap adds the same as padding with
            // zeros. Bottom and right padding need no argument of their own: they show only in how
            // large the caller makes ho and wo.
            const int iy = oy * stride + ky - top, ix = ox * stride + kx - left;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            for (int i = 0; i < perGroup; ++i)
              sum += double(x[(size_t(iy) * w + ix) * cin + g * perGroup + i]) *
                     weights[size_t(((o * 3 + ky) * 3 + kx) * perGroup + i)];
          }
        y[(size_t(oy) * wo + ox) * cout + o] = std::min(std::max(float(sum), lo), hi);
      }
  return y;
}

// The 1x1 step, with weights as [cout][cin]. A pixel depends on no neighbour, so the map is passed
// as a flat pixel count and height and width don't matter; the fused test hands it ho * wo pixels
// of the depthwise result.
Values pointwise(const Values& x, int pixels, int cin, const Values& weights, const Values& bias, int cout, float lo,
                 float hi) {
  Values y(size_t(pixels) * cout);
  for (int p = 0; p < pixels; ++p)
    for (int o = 0; o < cout; ++o) {
      double sum = bias[size_t(o)];
      for (int i = 0; i < cin; ++i) sum += double(x[size_t(p) * cin + i]) * weights[size_t(o) * cin + i];
      y[size_t(p) * cout + o] = std::min(std::max(float(sum), lo), hi);
    }
  return y;
}

// The size check has to come first, because the loop indexes both vectors by the length of the
// first. ASSERT leaves this helper at the first bad element, so one wrong result prints one
// failure rather than thousands, and the calling test goes on to its next case. The tolerance is
// absolute, which suits outputs of moderate size only.
void expectNear(const Values& actual, const Values& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-4f) << what << " at " << i;
}

// Runs `kernel(input, weights, output)` on buffers against an unreadable page after them and then
// before them, and holds each result to `expected` and to the bits of the first level that ran the
// same case (`firstLevelResults`, by case).
template <typename Kernel>
void expectGuardedRun(const Values& x, const Values& weights, const Values& expected, const std::string& what,
                      std::map<std::string, Values>& firstLevelResults, Kernel kernel) {
  // A buffer has its unreadable page on one side only, so one run can't show both kinds of
  // overrun. The first pass catches accesses past the end, the second those before the start. The
  // weights are guarded as well as the input and output, since a kernel that loads whole vectors
  // can overrun them too.
  for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
    GuardedBuffer in(x, guard), w(weights, guard), out(Values(expected.size()), guard);
    kernel(in.data(), w.data(), out.data());
    // The text doubles as the key of the map, with the guard side in it, so results are compared
    // between levels at the same placement. The caller must make `what` unique among its cases and
    // feed identical inputs at each level; otherwise the exact comparison below sets unrelated
    // results against each other.
    const std::string where = what + (guard == Guard::AFTER ? " guard after" : " guard before");
    expectNear(out.values(), expected, where);
    // The first level to arrive records its output, and later ones must equal it exactly, with no
    // tolerance. A caller that wants a level left out of this comparison passes a different map
    // for it.
    if (!firstLevelResults.count(where))
      firstLevelResults[where] = out.values();
    else
      EXPECT_EQ(out.values(), firstLevelResults[where]) << where << ": the levels differ";
  }
}

// Output length of a window of three without dilation. For 11 pixels padded by 1 on both sides at
// stride 2 it is (11 + 2 - 3) / 2 + 1 = 6; the division drops a last step that doesn't fit. The
// padded length must be at least 3, since a negative numerator is truncated towards zero and no
// longer gives a meaningful count.
int outSize(int in, int padBefore, int padAfter, int stride) { return (in + padBefore + padAfter - 3) / stride + 1; }

// Any convolution in NHWC, summed in double: weights [cout][kh][kw][cin / groups], then a clamp.
struct ConvShape {
  // The tests fill this by position in braces, so the order of the fields matters: two swapped
  // ints would still compile. Only the padding before the map is stored; the padding after it is
  // already contained in ho and wo.
  int h, w, cin, ho, wo, cout, kh, kw, sh, sw, dilation, top, left, groups;
  float lo, hi;
};
Values convolve(const ConvShape& c, const Values& x, const Values& weights, const Values& bias) {
  // Inputs and outputs per group. For 6 inputs, 9 outputs and 3 groups these are 2 and 3, so
  // output 4 lies in group 4 / 3 = 1 and reads input channels 2 and 3. The weights hold only those
  // two channels per tap, which is why their index multiplies by cig and not by cin.
  const int cig = c.cin / c.groups, cog = c.cout / c.groups;
  Values y(size_t(c.ho) * c.wo * c.cout);
  for (int oy = 0; oy < c.ho; ++oy)
    for (int ox = 0; ox < c.wo; ++ox)
      for (int o = 0; o < c.cout; ++o) {
        double sum = bias[size_t(o)];
        for (int ky = 0; ky < c.kh; ++ky)
          for (int kx = 0; kx < c.kw; ++kx) {
            // Dilation spreads the taps while stride moves the window. With dilation 5 and top 5,
            // output row 0 looks at input rows -5, 0 and 5: the first is padding and is skipped,
            // and the last counts only if the map has more than five rows.
            const int iy = oy * c.sh + ky * c.dilation - c.top, ix = ox * c.sw + kx * c.dilation - c.left;
            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
            for (int i = 0; i < cig; ++i)
              sum += double(x[(size_t(iy) * c.w + ix) * c.cin + (o / cog) * cig + i]) *
                     weights[size_t(((o * c.kh + ky) * c.kw + kx) * cig + i)];
          }
        y[(size_t(oy) * c.wo + ox) * c.cout + o] = std::min(std::max(float(sum), c.lo), c.hi);
      }
  return y;
}

struct FusedCase {
  // Here c is the channel count that the depthwise step keeps and cout what the 1x1 step makes of
  // it. Bottom and right are used only to work out the output size.
  int h, w, c, cout, stride, top, left, bottom, right;
};

// Widths around the pixel blocks of both steps, maps narrower than a window, one-sided padding,
// rows longer than the strips the kernel takes them in, and maps of many strips at every channel count.
const FusedCase kFusedCases[] = {
    {9, 11, 16, 32, 1, 1, 1, 1, 1}, {8, 10, 32, 32, 2, 1, 1, 1, 1}, {7, 13, 32, 64, 1, 1, 1, 1, 1},
    {6, 6, 16, 16, 2, 0, 0, 1, 1},  {5, 17, 16, 64, 1, 0, 1, 0, 1}, {12, 5, 32, 16, 2, 1, 0, 1, 0},
    {3, 19, 16, 16, 1, 1, 1, 1, 1}, {4, 23, 32, 32, 2, 0, 0, 1, 1}, {2, 2, 16, 32, 2, 0, 0, 1, 1},
    {1, 1, 32, 64, 1, 1, 1, 1, 1},  {2, 3, 16, 64, 2, 0, 0, 1, 1},  {1, 7, 32, 16, 1, 1, 1, 1, 1},
    {3, 3, 16, 16, 2, 0, 0, 0, 0},  {11, 9, 16, 64, 2, 1, 1, 1, 1}, {2, 23, 16, 16, 2, 0, 0, 1, 1},
    {23, 2, 32, 32, 2, 0, 0, 1, 1}, {1, 30, 16, 32, 1, 1, 1, 1, 1}, {3, 131, 32, 32, 1, 1, 1, 1, 1},
    {2, 263, 16, 16, 1, 1, 1, 1, 1}, {3, 261, 32, 64, 2, 0, 0, 1, 1}, {5, 7, 64, 64, 1, 1, 1, 1, 1},
    {9, 13, 64, 128, 2, 1, 1, 1, 1}, {4, 9, 128, 128, 1, 1, 1, 1, 1}, {7, 5, 128, 256, 2, 0, 0, 1, 1},
    {8, 10, 256, 256, 1, 1, 1, 1, 1}, {1, 3, 256, 256, 1, 1, 1, 1, 1},
};

// A fused layer of random weights: as the model has them (dw, pw) and rearranged as the step does,
// and its shape (the 1x1 step's clamp [lo, hi]).
struct FusedLayer {
  // The same weights are kept twice: dw and pw in the order the reference loops read, the other
  // arrays in the order the kernel reads. They must be filled from one another, as
  // randomFusedLayer does, or the comparison would be between two different layers.
  Values dw, pw;                           // [c][3][3], [cout][c]
  Values taps, dwBias, pointwise, pwBias;  // [9][c], c, in panels, cout
  fl::DepthwisePointwiseShape shape;
};
// The seed is taken by reference and moves on by four, one for each random array, so a caller can
// go on drawing from it without repeating a sequence.
FusedLayer randomFusedLayer(int h, int w, int c, int cout, int stride, int top, int left, int bottom, int right,
                            float lo, float hi, uint32_t& seed) {
  FusedLayer l;
  const Values& dw = l.dw = randomValues(size_t(c) * 9, seed++);
  const Values& pw = l.pw = randomValues(size_t(cout) * c, seed++);
  l.dwBias = randomValues(size_t(c), seed++);
  l.pwBias = randomValues(size_t(cout), seed++);
  l.taps.resize(9 * size_t(c));
  l.pointwise.resize(size_t(c) * cout);
  // Turns [c][9] into [9][c], so that one tap's weights for neighbouring channels lie side by
  // side, as a vector of channels needs them. With c = 16, tap 2 of channel 3 moves from dw[3 * 9
  // + 2] = dw[29] to taps[2 * 16 + 3] = taps[35].
  for (int ch = 0; ch < c; ++ch)
    for (int k = 0; k < 9; ++k) l.taps[size_t(k) * c + ch] = dw[size_t(ch) * 9 + k];
  // The panel layout is defined by pointwiseWeightAt alone; going through it lets this test follow
  // a change of layout without an edit.
  for (int o = 0; o < cout; ++o)
    for (int ch = 0; ch < c; ++ch) l.pointwise[size_t(fl::pointwiseWeightAt(o, ch, c))] = pw[size_t(o) * c + ch];
  // The clamp after the depthwise step is fixed at 0 to 6, and lo and hi apply after the 1x1 step.
  // A reference built for this layer must therefore clamp its middle map to 0 and 6 as well, as
  // the fused test does.
  l.shape = {h,   w,    c,    outSize(h, top, bottom, stride), outSize(w, left, right, stride), cout, stride,
             top, left, 0.0f, 6.0f,                            lo,                              hi};
  return l;
}

TEST(HandKernels, DepthwisePointwiseStaysInsideItsBuffersAtEveryLevel) {
  // The seed runs on from level to level, so the levels see different inputs here. That is fine
  // while each result is held only to its own reference; comparing levels bit for bit would need
  // the seed reset inside the loop.
  uint32_t seed = 10;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    for (const FusedCase& c : kFusedCases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.c) + "->" +
                               std::to_string(c.cout) + " stride " + std::to_string(c.stride);
      ASSERT_TRUE(fl::depthwisePointwiseSupported(isa, c.c, c.cout)) << what;
      const int ho = outSize(c.h, c.top, c.bottom, c.stride), wo = outSize(c.w, c.left, c.right, c.stride);
      const Values x = randomValues(size_t(c.h) * c.w * c.c, seed++);
      const FusedLayer l =
          randomFusedLayer(c.h, c.w, c.c, c.cout, c.stride, c.top, c.left, c.bottom, c.right, -kInf, kInf, seed);
      // The reference takes the fused layer apart. Passing c for both cout and groups makes the
      // first call depthwise, with the 0 to 6 clamp, and its output then goes through the 1x1
      // step. Clamping only at the end would give other values, because the 1x1 weights mix the
      // channels.
      const Values middle = convolve3x3(x, c.h, c.w, c.c, l.dw, l.dwBias, c.c, c.c, c.stride, c.top, c.left, ho, wo, 0, 6);
      const Values expected = pointwise(middle, ho * wo, c.c, l.pw, l.pwBias, c.cout, -kInf, kInf);
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        // Input, taps, both biases and the panels each get a mapping of their own, so an overrun
        // of one hits its guard page instead of landing unnoticed in another.
        GuardedBuffer in(x, guard), t(l.taps, guard), tb(l.dwBias, guard), p(l.pointwise, guard), pb(l.pwBias, guard);
        GuardedBuffer out(Values(expected.size(), 0.0f), guard);
        const fl::DepthwisePointwiseWeights weights{t.data(), tb.data(), p.data(), pb.data()};
        const fl::DepthwisePointwiseShape& shape = l.shape;
        fl::runDepthwisePointwise(isa, in.data(), weights, shape, out.data());
        expectNear(out.values(), expected, what + (guard == Guard::AFTER ? " guard after" : " guard before"));
      }
    }
  }
}

// Two layers in one pass, the first's rows through the ring: the same bits as the two layers one
// after the other, at maps of a few rows around the pairs the chain takes them in, at both strides
// of the second layer, and at the detector's first two layers.
TEST(HandKernels, DepthwiseChainGivesTheTwoLayersBitsAndStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, c, middle, stride, top, left, bottom, right;  // the first layer
    int cout, stride2, top2, left2, bottom2, right2;         // the second
  };
  // The second layer's input size isn't listed, because it is the first layer's output size. In
  // {10, 7, 32, 16, 2, ...} the first layer leaves (12 - 3) / 2 + 1 = 5 rows and (9 - 3) / 2 + 1 =
  // 4 columns, and those are what the second layer's padding is applied to. A new case must leave
  // the second layer at least three padded rows and columns.
  const Case cases[] = {
      {120, 160, 16, 32, 1, 1, 1, 1, 1, 32, 2, 0, 0, 1, 1}, {9, 11, 16, 32, 1, 1, 1, 1, 1, 32, 1, 1, 1, 1, 1},
      {10, 7, 32, 16, 2, 1, 1, 1, 1, 64, 2, 0, 0, 0, 0},    {1, 5, 16, 16, 1, 1, 1, 1, 1, 32, 2, 0, 0, 1, 1},
      {17, 6, 16, 32, 1, 1, 1, 1, 1, 16, 1, 1, 1, 1, 1},    {3, 3, 32, 32, 2, 0, 0, 0, 0, 32, 1, 1, 1, 1, 1},
      {14, 9, 32, 32, 1, 0, 1, 0, 1, 32, 2, 1, 1, 1, 1},
  };
  uint32_t seed = 2100;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.c) + "->" +
                               std::to_string(c.middle) + "->" + std::to_string(c.cout);
      const FusedLayer a =
          randomFusedLayer(c.h, c.w, c.c, c.middle, c.stride, c.top, c.left, c.bottom, c.right, -1.0f, 4.0f, seed);
      // Built from the first layer's output shape and channel count, so the two layers fit
      // together whatever the case says.
      const FusedLayer b = randomFusedLayer(a.shape.outHeight, a.shape.outWidth, c.middle, c.cout, c.stride2, c.top2,
                                            c.left2, c.bottom2, c.right2, -1.0f, 4.0f, seed);
      // The chain is expected to be offered only when the map between the layers exceeds 65536
      // floats. The first case has 120 * 160 * 32 = 614400 and qualifies; the second has 9 * 11 *
      // 32 = 3168 and doesn't. The chain is still run on the small maps below, since they reach
      // its edge cases quickly.
      const int64_t middleFloats = int64_t(a.shape.outHeight) * a.shape.outWidth * c.middle;
      ASSERT_EQ(fl::depthwisePointwiseChainSupported(isa, c.c, c.middle, c.cout, middleFloats),
                middleFloats > 64 * 1024)
          << what;
      const Values x = randomValues(size_t(c.h) * c.w * c.c, seed++);
      Values middle(static_cast<size_t>(middleFloats)), expected(size_t(b.shape.outHeight) * b.shape.outWidth * c.cout);
      const fl::DepthwisePointwiseWeights wa{a.taps.data(), a.dwBias.data(), a.pointwise.data(), a.pwBias.data()};
      const fl::DepthwisePointwiseWeights wb{b.taps.data(), b.dwBias.data(), b.pointwise.data(), b.pwBias.data()};
      // The expected values come from the single-layer kernel at the same level, not from the
      // double reference. That is what allows exact equality further down; the single-layer kernel
      // itself is held to the reference by the test before this one.
      fl::runDepthwisePointwise(isa, x.data(), wa, a.shape, middle.data());
      fl::runDepthwisePointwise(isa, middle.data(), wb, b.shape, expected.data());
      // Room for kDepthwiseChainRows rows of the middle map and no more. In the guarded copy, a
      // row index that isn't wrapped back into the ring runs towards the unreadable page instead
      // of reading a neighbouring allocation. For the first case a row is 160 * 32 = 5120 floats.
      const Values ring(size_t(fl::kDepthwiseChainRows) * a.shape.outWidth * c.middle, 0.0f);
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer in(x, guard), r(ring, guard), out(Values(expected.size(), 0.0f), guard);
        GuardedBuffer at(a.taps, guard), ab(a.dwBias, guard), ap(a.pointwise, guard), apb(a.pwBias, guard);
        GuardedBuffer bt(b.taps, guard), bb(b.dwBias, guard), bp(b.pointwise, guard), bpb(b.pwBias, guard);
        const fl::DepthwisePointwiseWeights ga{at.data(), ab.data(), ap.data(), apb.data()};
        const fl::DepthwisePointwiseWeights gb{bt.data(), bb.data(), bp.data(), bpb.data()};
        fl::runDepthwisePointwiseChain(isa, in.data(), ga, a.shape, gb, b.shape, r.data(), out.data());
        // No tolerance: keeping the middle rows in a ring changes where they are stored, not the
        // arithmetic done on them.
        EXPECT_EQ(out.values(), expected) << what << (guard == Guard::AFTER ? " guard after" : " guard before");
      }
    }
  }
}

struct ImageCase {
  int h, w, cout, stride, top, left, bottom, right;
};

// The input always has three channels, so the cases don't list them. In the 1x1 map padded by 1
// only the centre tap meets a real pixel. The 3x3 map without padding at stride 2 yields a single
// output, whose window covers the whole map exactly.
const ImageCase kImageCases[] = {
    {24, 37, 16, 2, 1, 1, 1, 1}, {16, 22, 32, 2, 0, 0, 1, 1}, {5, 6, 16, 1, 1, 1, 1, 1}, {9, 13, 32, 1, 1, 1, 1, 1},
    {1, 1, 16, 1, 1, 1, 1, 1},   {2, 2, 32, 2, 0, 0, 1, 1},   {3, 3, 16, 2, 0, 0, 0, 0}, {7, 11, 32, 2, 1, 1, 1, 1},
    {2, 9, 16, 1, 1, 1, 1, 1},   {4, 1, 32, 1, 1, 1, 1, 1},   {12, 34, 16, 2, 0, 0, 1, 1},
};

TEST(HandKernels, ImageConvolutionStaysInsideItsBuffersAtEveryLevel) {
  uint32_t seed = 500;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    for (const ImageCase& c : kImageCases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "->" + std::to_string(c.cout) +
                               " stride " + std::to_string(c.stride);
      ASSERT_TRUE(fl::imageConvSupported(isa, 3, c.cout)) << what;
      const int ho = outSize(c.h, c.top, c.bottom, c.stride), wo = outSize(c.w, c.left, c.right, c.stride);
      const Values x = randomValues(size_t(c.h) * c.w * 3, seed++);
      const Values w = randomValues(size_t(c.cout) * 27, seed++), bias = randomValues(size_t(c.cout), seed++);
      // Turns [cout][27] into [27][cout], so that one input value can be multiplied into a vector
      // of outputs. With 16 outputs, weight 5 of output 2 moves from w[2 * 27 + 5] = w[59] to
      // rearranged[5 * 16 + 2] = rearranged[82].
      Values rearranged(size_t(27) * c.cout);  // [3][3][3][cout]
      for (int o = 0; o < c.cout; ++o)
        for (int k = 0; k < 27; ++k) rearranged[size_t(k) * c.cout + o] = w[size_t(o) * 27 + k];
      // The lower bound of -0.5 lets some negative values through, and they are what gives the
      // PReLU below something to act on. A bound of 0 would make both expected results equal and
      // hide a missing slope.
      const Values expected = convolve3x3(x, c.h, c.w, 3, w, bias, c.cout, 1, c.stride, c.top, c.left, ho, wo, -0.5f, kInf);
      const Values alpha = randomValues(size_t(c.cout), seed++);
      // The slope comes after the clamp: a sum of -3 is first raised to -0.5 and, with a slope of
      // 0.2, ends at -0.1. Channels are the innermost dimension, so i modulo cout picks the slope.
      Values withPrelu = expected;
      for (size_t i = 0; i < withPrelu.size(); ++i)
        if (withPrelu[i] < 0) withPrelu[i] *= alpha[i % size_t(c.cout)];
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer in(x, guard), wb(rearranged, guard), bb(bias, guard), out(Values(expected.size()), guard);
        const fl::ImageConvShape shape{c.h, c.w, 3, ho, wo, c.cout, c.stride, c.top, c.left, -0.5f, kInf};
        fl::runImageConv(isa, in.data(), {wb.data(), bb.data()}, shape, out.data());
        expectNear(out.values(), expected, what + (guard == Guard::AFTER ? " guard after" : " guard before"));
        // With the PReLU that follows the layer.
        GuardedBuffer ab(alpha, guard), preluOut(Values(expected.size()), guard);
        // Reuses the input, weight and bias buffers of the plain run, so a kernel that wrote to
        // its inputs during that run would spoil this result.
        fl::runImageConv(isa, in.data(), {wb.data(), bb.data(), ab.data()}, shape, preluOut.data());
        expectNear(preluOut.values(), withPrelu, what + " with PReLU");
      }
    }
  }
}

TEST(HandKernels, DirectDepthwiseStaysInsideItsBuffersAtEveryLevelThatHasIt) {
  struct Case {
    int h, w, c;
  };
  uint32_t seed = 900;
  for (const Case& c : {Case{1, 1, 16}, Case{4, 5, 32}, Case{6, 9, 16}, Case{5, 4, 48}, Case{3, 7, 128}}) {
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.c);
    const Values x = randomValues(size_t(c.h) * c.w * c.c, seed++);
    const Values w = randomValues(size_t(c.c) * 9, seed++), bias = randomValues(size_t(c.c), seed++);
    // With a padding of 1 on each side and stride 1 the output has the size of the input, so h and
    // w are passed twice. The kernel call below takes no padding, and this reference states which
    // padding it is held to.
    const Values expected = convolve3x3(x, c.h, c.w, c.c, w, bias, c.c, c.c, 1, 1, 1, c.h, c.w, -kInf, kInf);
    for (fl::KernelIsa isa : fltest::supportedLevels()) {
      // A level without this kernel is passed over silently here; the last test of the file checks
      // which levels must offer it.
      if (!fl::directDepthwiseAvailable(isa, c.c)) continue;
      SCOPED_TRACE(fltest::levelName(isa));
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        // The weights go in as w, in the [c][9] order of the reference, without the rearrangement
        // that the fused kernel's taps need.
        GuardedBuffer in(x, guard), wb(w, guard), bb(bias, guard), out(Values(expected.size()), guard);
        fl::directDepthwise3x3(isa, in.data(), c.h, c.w, c.c, wb.data(), bb.data(), -kInf, kInf, out.data());
        expectNear(out.values(), expected, what + (guard == Guard::AFTER ? " guard after" : " guard before"));
      }
    }
  }
}

// Odd and even sizes around the four-pixel blocks, padding on one side or on both, maps so narrow
// that no window lies wholly inside.
TEST(HandKernels, StrideTwoDepthwiseStaysInsideItsBuffersAtEveryLevelThatHasIt) {
  struct Case {
    int h, w, c, top, left, bottom, right;
  };
  uint32_t seed = 950;
  // In the 2x2 map padded after only, (2 + 1 - 3) / 2 + 1 = 1, so the single window starts at
  // pixel 0 and hangs over the bottom and right edges. The 17x23 map padded all round gives 9 by
  // 12 outputs, with the first and last windows crossing opposite edges.
  for (const Case& c : {Case{96, 96, 16, 0, 0, 1, 1}, Case{17, 23, 32, 1, 1, 1, 1}, Case{16, 18, 64, 0, 0, 1, 1},
                        Case{9, 12, 16, 1, 0, 0, 1}, Case{2, 2, 32, 0, 0, 1, 1}, Case{3, 5, 128, 1, 1, 1, 1},
                        Case{1, 11, 16, 1, 1, 1, 1}, Case{19, 20, 48, 0, 1, 1, 0}}) {
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.c) + " pads " +
                             std::to_string(c.top) + std::to_string(c.left) + std::to_string(c.bottom) +
                             std::to_string(c.right);
    const int ho = outSize(c.h, c.top, c.bottom, 2), wo = outSize(c.w, c.left, c.right, 2);
    const Values x = randomValues(size_t(c.h) * c.w * c.c, seed++);
    const Values w = randomValues(size_t(c.c) * 9, seed++), bias = randomValues(size_t(c.c), seed++);
    // Both bounds are finite and close to zero, so the upper and the lower clamp are both put to
    // use, unlike in the stride-one test.
    const Values expected = convolve3x3(x, c.h, c.w, c.c, w, bias, c.c, c.c, 2, c.top, c.left, ho, wo, -0.5f, 0.75f);
    for (fl::KernelIsa isa : fltest::supportedLevels()) {
      if (!fl::directDepthwiseAvailable(isa, c.c)) continue;
      SCOPED_TRACE(fltest::levelName(isa));
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer in(x, guard), wb(w, guard), bb(bias, guard), out(Values(expected.size()), guard);
        // Bottom and right aren't passed on. The kernel has to tell from ho, wo and the input size
        // that a window runs off the far edges.
        const fl::DepthwiseStride2Shape shape{c.h, c.w, c.c, ho, wo, c.top, c.left, -0.5f, 0.75f};
        fl::directDepthwise3x3Stride2(isa, in.data(), shape, wb.data(), bb.data(), out.data());
        expectNear(out.values(), expected, what + (guard == Guard::AFTER ? " guard after" : " guard before"));
      }
    }
  }
}

TEST(HandKernels, AddPreluStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    // The shortcut may have fewer channels than the main input, and the channels beyond it are
    // treated as if zero were added. Lo and hi bound the sum before the slope is applied.
    int64_t pixels;
    int32_t channels, shortcutChannels;
    float lo, hi;
  };
  const Case cases[] = {{1, 16, 16, -kInf, kInf}, {7, 32, 16, -kInf, kInf}, {9, 128, 64, -0.25f, 0.5f},
                        {3, 64, 64, 0.0f, kInf},   {5, 48, 32, -kInf, kInf}};
  uint32_t seed = 1200;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.pixels) + " pixels, " + std::to_string(c.channels) + " + " +
                               std::to_string(c.shortcutChannels) + " channels";
      ASSERT_TRUE(fl::addPreluSupported(isa, c.channels, c.shortcutChannels)) << what;
      const Values a = randomValues(size_t(c.pixels * c.channels), seed++);
      const Values b = randomValues(size_t(c.pixels * c.shortcutChannels), seed++);
      const Values alpha = randomValues(size_t(c.channels), seed++);
      Values expected(a.size());
      for (int64_t p = 0; p < c.pixels; ++p)
        for (int32_t ch = 0; ch < c.channels; ++ch) {
          const size_t i = size_t(p * c.channels + ch);
          // The order is add, clamp, slope. With lo = -0.25 a sum of -1 becomes -0.25, and a slope
          // of 0.5 makes that -0.125; applying the slope first would give -0.25. In the case with
          // lo = 0 no negative value is left, so the slopes must have no effect there.
          float v = a[i] + (ch < c.shortcutChannels ? b[size_t(p * c.shortcutChannels + ch)] : 0.0f);
          v = std::min(std::max(v, c.lo), c.hi);
          expected[i] = v < 0 ? v * alpha[size_t(ch)] : v;
        }
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer ga(a, guard), gb(b, guard), galpha(alpha, guard), out(Values(a.size()), guard);
        fl::runAddPrelu(isa, ga.data(), gb.data(), galpha.data(), {c.pixels, c.channels, c.shortcutChannels, c.lo, c.hi},
                        out.data());
        expectNear(out.values(), expected, what + (guard == Guard::AFTER ? " guard after" : " guard before"));
      }
    }
  }
  // The shortcut max-pooled 2x2 from a map twice the size (or one more, whose last row and column
  // the pool leaves out).
  struct PooledCase {
    int32_t height, width, extra, channels, shortcutChannels;
  };
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    for (const PooledCase& c : {PooledCase{1, 1, 0, 16, 16}, PooledCase{3, 5, 1, 64, 32}, PooledCase{4, 2, 0, 32, 32},
                                PooledCase{3, 3, 1, 128, 128}}) {
      // Size of the map before pooling. For a 3x5 output with extra = 1 it is 7x11: the last
      // output row pools rows 4 and 5, and row 6 is left unused. Height and width get the same
      // extra.
      const int32_t sh = 2 * c.height + c.extra, sw = 2 * c.width + c.extra;
      const int64_t pixels = int64_t(c.height) * c.width;
      const Values a = randomValues(size_t(pixels * c.channels), seed++);
      const Values b = randomValues(size_t(sh) * sw * size_t(c.shortcutChannels), seed++);
      const Values alpha = randomValues(size_t(c.channels), seed++);
      Values expected(a.size());
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          for (int32_t ch = 0; ch < c.channels; ++ch) {
            // Reads one shortcut value with the full width sw as the row step. It is called only
            // for ch below shortcutChannels; a higher channel would index into the next pixel.
            auto at = [&](int32_t yy, int32_t xx) { return b[(size_t(yy) * sw + size_t(xx)) * size_t(c.shortcutChannels) + size_t(ch)]; };
            const size_t i = (size_t(y) * c.width + size_t(x)) * size_t(c.channels) + size_t(ch);
            float v = a[i];
            if (ch < c.shortcutChannels)
              v += std::max(std::max(at(2 * y, 2 * x), at(2 * y, 2 * x + 1)), std::max(at(2 * y + 1, 2 * x), at(2 * y + 1, 2 * x + 1)));
            expected[i] = v < 0 ? v * alpha[size_t(ch)] : v;
          }
      // With pooling, `pixels` still counts output pixels. The step between shortcut rows is given
      // by poolWidth, which must include the extra column: 11 in the 3x5 case, because 10 would
      // shift each further row by one pixel.
      fl::AddPreluShape shape{pixels, c.channels, c.shortcutChannels, -kInf, kInf};
      shape.pooled = true;
      shape.height = c.height;
      shape.width = c.width;
      shape.poolWidth = sw;
      for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
        GuardedBuffer ga(a, guard), gb(b, guard), galpha(alpha, guard), out(Values(a.size()), guard);
        fl::runAddPrelu(isa, ga.data(), gb.data(), galpha.data(), shape, out.data());
        expectNear(out.values(), expected, "pooled " + std::to_string(c.height) + "x" + std::to_string(c.width));
      }
    }
  }
  // Combinations that must be refused: 24 with 8, where the accepted counts above are multiples of
  // 16; a shortcut wider than the main input; and a shortcut of no channels. The portable and the
  // detected level are asked, which are the same one on a processor without vector kernels.
  for (auto [channels, shortcut] : {std::pair{24, 8}, std::pair{16, 32}, std::pair{32, 0}})
    {
    for (fl::KernelIsa isa : {fl::KernelIsa::NONE, fl::detectedKernelIsa()})
      EXPECT_FALSE(fl::addPreluSupported(isa, channels, shortcut)) << channels << " " << shortcut;
  }
}

// Dense 3x3, stride 1, 16 -> 16 channels (and 8 -> 16 at AVX2, 12 and 8 -> 16 at the portable
// level) at several dilations: odd sizes
// leave 2x2 output blocks cut by the bottom and right edges, maps smaller than a block or than the dilation, and
// paddings other than the dilation move the input blocks partly outside the map.
TEST(HandKernels, WinogradConvolutionStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, dilation, top, left, bottom, right;
  };
  // The output size is the padded size less 2 * dilation. For {5, 4, 2, 0, 1, 2, 3} that is 5 + 2
  // - 4 = 3 rows and 4 + 4 - 4 = 4 columns, so the last row is only half of a 2x2 block. The 2x3
  // map at dilation 3 is smaller than the step between taps, so at most one tap row and one tap
  // column can land inside it.
  const Case cases[] = {
      {30, 40, 2, 2, 2, 2, 2}, {30, 40, 5, 5, 5, 5, 5}, {9, 11, 1, 1, 1, 1, 1}, {13, 7, 3, 3, 3, 3, 3},
      {1, 1, 1, 1, 1, 1, 1},   {2, 3, 3, 3, 3, 3, 3},   {5, 4, 2, 0, 1, 2, 3}, {6, 9, 1, 0, 0, 0, 0},
  };
  constexpr int CO = 16;
  // The portable copy rounds each product apart where the vector levels multiply and add in one
  // rounding: it is held to the reference only, the vector levels to each other's bits too.
  std::map<std::string, Values> firstLevelResults, portableResults;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    // Chosen for sessions at AVX-512 and at the portable level, and at AVX2 on some processors
    // only, but built and runnable at AVX2 everywhere, where on 16 channels it must give the
    // AVX-512 kernel's bits.
    if (isa == fl::KernelIsa::AVX512) {
      // Support is asserted at this level only. The other levels still run below without asking,
      // because whether a session would choose the kernel is a separate question from whether it
      // computes correctly.
      EXPECT_TRUE(fl::winogradConvSupported(isa, 16, CO));
    }
    for (const int C : {16, 12, 8}) {
      // Twelve channels run at the portable level only, and eight at the levels below AVX-512. A
      // skipped count must be skipped before any kernel call, since nothing further down asks
      // whether the count is supported.
      if (C == 12 && isa != fl::KernelIsa::NONE) continue;
      if (C == 8 && isa == fl::KernelIsa::AVX512) continue;
      uint32_t seed = 900;  // the same inputs at every level
      SCOPED_TRACE(fltest::levelName(isa) + ", " + std::to_string(C) + " channels in");
      for (const Case& c : cases) {
        // The channel count has to be part of this text. All three counts share the result maps
        // and the sizes, so without it the 8-channel output would be compared with the 16-channel
        // one.
        const std::string what = std::to_string(C) + " in, " + std::to_string(c.h) + "x" + std::to_string(c.w) +
                                 " dilation " + std::to_string(c.dilation) + " pads " + std::to_string(c.top) +
                                 std::to_string(c.left) + std::to_string(c.bottom) + std::to_string(c.right);
        const int ho = c.h + c.top + c.bottom - 2 * c.dilation, wo = c.w + c.left + c.right - 2 * c.dilation;
        ASSERT_GT(ho, 0);
        ASSERT_GT(wo, 0);
        const Values x = randomValues(size_t(c.h) * c.w * C, seed++);
        const Values w = randomValues(size_t(CO) * 9 * C, seed++), bias = randomValues(size_t(CO), seed++);
        // The dilated sum, in double.
        Values expected(size_t(ho) * wo * CO);
        for (int oy = 0; oy < ho; ++oy)
          for (int ox = 0; ox < wo; ++ox)
            for (int o = 0; o < CO; ++o) {
              double sum = bias[size_t(o)];
              for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx) {
                  // Same mapping as in convolve, with a stride of 1. The reference sums the nine
                  // taps directly and uses none of the transforms, so an error in the transformed
                  // weights can't cancel out.
                  const int iy = oy + ky * c.dilation - c.top, ix = ox + kx * c.dilation - c.left;
                  if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                  for (int i = 0; i < C; ++i)
                    sum += double(x[(size_t(iy) * c.w + ix) * C + i]) * w[size_t(((o * 3 + ky) * 3 + kx) * C + i)];
                }
              expected[(size_t(oy) * wo + ox) * CO + o] = std::min(std::max(float(sum), -0.5f), 2.0f);
            }
        // The bias goes in with the weights, so the kernel receives a single buffer and the guard
        // page covers both. The level isn't an argument, which means one layout serves them all.
        const Values transformed = fl::winogradWeights(w.data(), bias.data(), C, CO);
        const fl::WinogradShape shape{c.h, c.w, C, ho, wo, CO, c.dilation, c.top, c.left, -0.5f, 2.0f};
        expectGuardedRun(x, transformed, expected, what,
                         isa == fl::KernelIsa::NONE ? portableResults : firstLevelResults,
                         [&](float* in, float* u, float* out) {
          fl::runWinogradConv(isa, in, u, shape, out);
        });
      }
    }
  }
}

// Few outputs per pixel, so the last vector of a pixel's outputs runs into the next pixel's (or, for
// the last pixel, to the end of the output): pixel counts around the blocks of 24, 20, 12, 8, 6, 4
// and 2 (the layers into at most eight outputs, summed in pairs of channels, move their last block
// back to the map's end, or compute a lone pixel twice), 1x1 layers read in place and windows that
// leave the map on every side, at strides and dilations.
TEST(HandKernels, NarrowConvolutionStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, cin, cout, kh, kw, stride, dilation, top, left, bottom, right;
  };
  // Many inputs and at most 16 outputs. The maps of a single pixel leave no neighbour for a vector
  // store to spill into, and the guard after the output shows at once if one does. The 3x3 windows
  // with 256 inputs sum over 2304 weights for an output.
  const Case cases[] = {
      {30, 40, 64, 6, 1, 1, 1, 1, 0, 0, 0, 0}, {15, 20, 128, 4, 1, 1, 1, 1, 0, 0, 0, 0},
      {8, 10, 256, 8, 1, 1, 1, 1, 0, 0, 0, 0}, {3, 7, 64, 12, 1, 1, 1, 1, 0, 0, 0, 0},
      {1, 1, 128, 1, 1, 1, 1, 1, 0, 0, 0, 0},  {5, 3, 64, 16, 1, 1, 1, 1, 0, 0, 0, 0},
      {4, 5, 256, 6, 3, 3, 1, 1, 1, 1, 1, 1},  {4, 5, 256, 12, 3, 3, 1, 1, 1, 1, 1, 1},
      {7, 9, 64, 5, 3, 3, 2, 1, 1, 1, 1, 1},   {9, 6, 128, 3, 3, 3, 1, 2, 2, 0, 2, 1},
      {6, 7, 64, 8, 1, 1, 2, 1, 0, 0, 0, 0},   {2, 2, 64, 7, 3, 3, 1, 1, 1, 1, 1, 1},
      {5, 9, 64, 7, 1, 1, 1, 1, 0, 0, 0, 0},   {3, 9, 128, 3, 1, 1, 1, 1, 0, 0, 0, 0},
      {1, 5, 256, 8, 1, 1, 1, 1, 0, 0, 0, 0},  {2, 7, 64, 5, 1, 1, 1, 1, 0, 0, 0, 0},
      {1, 1, 64, 8, 1, 1, 1, 1, 0, 0, 0, 0},   {7, 11, 256, 2, 1, 1, 1, 1, 0, 0, 0, 0},
      {1, 1, 64, 5, 3, 3, 1, 1, 1, 1, 1, 1},   {3, 1, 128, 6, 3, 3, 2, 1, 1, 1, 1, 1},
      {5, 5, 256, 8, 3, 3, 1, 1, 1, 1, 1, 1},
  };
  // The portable copy is held to the reference only, as the general convolution's (see there).
  std::map<std::string, Values> firstLevelResults, portableResults;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    uint32_t seed = 1300;  // the same inputs at every level
    SCOPED_TRACE(fltest::levelName(isa));
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + " " + std::to_string(c.cin) + " to " +
                               std::to_string(c.cout) + " window " + std::to_string(c.kh) + "x" +
                               std::to_string(c.kw) + " stride " + std::to_string(c.stride) + " dilation " +
                               std::to_string(c.dilation);
      // Only the portable level may refuse a case. The skip comes before the random draws, so the
      // later cases there use other seeds than at the vector levels; this does no harm because the
      // portable results go to a map of their own.
      if (!fl::narrowConvSupported(isa, c.cin, c.cout)) {
        EXPECT_EQ(isa, fl::KernelIsa::NONE) << what;  // two vectors of four outputs there
        continue;
      }
      // A dilated window spans dilation * (kh - 1) + 1 pixels. For the 9x6 map with dilation 2 and
      // pads 2, 0, 2, 1 that is 5, giving 9 + 4 - 5 + 1 = 9 rows and 6 + 1 - 5 + 1 = 3 columns.
      const int ho = (c.h + c.top + c.bottom - c.dilation * (c.kh - 1) - 1) / c.stride + 1;
      const int wo = (c.w + c.left + c.right - c.dilation * (c.kw - 1) - 1) / c.stride + 1;
      const Values x = randomValues(size_t(c.h) * c.w * c.cin, seed++);
      const Values w = randomValues(size_t(c.cout) * c.kh * c.kw * c.cin, seed++);
      const Values bias = randomValues(size_t(c.cout), seed++);
      const Values expected = convolve({c.h, c.w, c.cin, ho, wo, c.cout, c.kh, c.kw, c.stride, c.stride, c.dilation,
                                         c.top, c.left, 1, -1.5f, 1.5f},
                                        x, w, bias);
      const fl::NarrowConvShape shape{c.h,      c.w,      c.cin,      ho,         wo,    c.cout, c.kh,  c.kw,
                                      c.stride, c.stride, c.dilation, c.dilation, c.top, c.left, -1.5f, 1.5f};
      // The panel width depends on the level and the output count, so the weights are packed anew
      // at each level. Passing weights packed for one level to another would scramble the outputs;
      // only results are compared between levels, not packed buffers.
      const Values packed = fl::narrowConvWeights(w.data(), bias.data(), shape, fl::narrowConvPanel(isa, c.cout));
      expectGuardedRun(x, packed, expected, what, isa == fl::KernelIsa::NONE ? portableResults : firstLevelResults,
                       [&](float* in, float* weights, float* out) { fl::runNarrowConv(isa, in, weights, shape, out); });
    }
  }
}

// Rows around the pixel blocks (the last one moved back to the row's end), rows narrower than a
// block, windows reaching past every side by up to two dilations, outputs that fill part of a vector.
TEST(HandKernels, DilatedConvolutionStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, cin, cout, dilation, top, left, bottom, right;
  };
  // Uneven padding separates the sides: {12, 9, 8, 16, 4, 3, 1, 5, 7} pads 3 above, 1 left, 5
  // below and 7 right, and 12 + 8 - 8 = 12 rows and 9 + 8 - 8 = 9 columns come out. A kernel that
  // swapped top with left or took the padding for symmetric would fail there. The outputs of 12, 5
  // and 1 fill no whole number of 16-wide vectors.
  const Case cases[] = {
      {30, 40, 8, 16, 1, 1, 1, 1, 1}, {30, 40, 16, 16, 5, 5, 5, 5, 5}, {9, 13, 12, 16, 2, 2, 2, 2, 2},
      {7, 11, 8, 12, 3, 3, 3, 3, 3},  {3, 5, 16, 16, 1, 1, 1, 1, 1},   {1, 1, 32, 16, 1, 1, 1, 1, 1},
      {6, 17, 32, 5, 1, 0, 1, 0, 1},  {12, 9, 8, 16, 4, 3, 1, 5, 7},   {2, 3, 12, 1, 2, 2, 2, 2, 2},
  };
  // Two maps, so that the exact comparison in expectGuardedRun stays among the vector levels; the
  // portable level, alone in its map, is held to the reference.
  std::map<std::string, Values> firstLevelResults, portableResults;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    uint32_t seed = 1700;  // the same inputs at every level
    SCOPED_TRACE(fltest::levelName(isa));
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + " " + std::to_string(c.cin) + " to " +
                               std::to_string(c.cout) + " dilation " + std::to_string(c.dilation);
      ASSERT_TRUE(fl::dilatedConvSupported(isa, c.cin, c.cout, c.dilation)) << what;
      const int ho = c.h + c.top + c.bottom - 2 * c.dilation, wo = c.w + c.left + c.right - 2 * c.dilation;
      const Values x = randomValues(size_t(c.h) * c.w * c.cin, seed++);
      const Values w = randomValues(size_t(c.cout) * 9 * c.cin, seed++);
      const Values bias = randomValues(size_t(c.cout), seed++);
      const Values expected = convolve(
          {c.h, c.w, c.cin, ho, wo, c.cout, 3, 3, 1, 1, c.dilation, c.top, c.left, 1, -1.5f, 1.5f}, x, w, bias);
      const fl::DilatedConvShape shape{c.h, c.w, c.cin,      ho,         wo,    c.cout, 3,     3,
                                       1,   1,   c.dilation, c.dilation, c.top, c.left, -1.5f, 1.5f};
      // Shares the narrow kernel's packer but with a constant panel width, so the packed weights
      // are the same at all levels.
      const Values packed = fl::narrowConvWeights(w.data(), bias.data(), shape, fl::kDilatedConvPanel);
      expectGuardedRun(x, packed, expected, what, isa == fl::KernelIsa::NONE ? portableResults : firstLevelResults,
                       [&](float* in, float* weights, float* out) { fl::runDilatedConv(isa, in, weights, shape, out); });
    }
  }
}

// Every level, the portable one too. The vector levels multiply and add in one rounding where the
// portable copy rounds twice, so the vector levels are held to each other's bits and the portable
// level to the reference only.
TEST(HandKernels, GeneralConvolutionStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, cin, cout, kh, kw, sh, sw, dilation, top, left, bottom, right, groups;
  };
  // The last number is the group count: 1 for dense layers, the channel count for the two
  // depthwise ones (48 and 20), and 3 for the layer from 6 to 9 channels. That one also has
  // different strides down and across: (8 + 4 - 4 - 1) / 2 + 1 = 4 rows and (8 + 4 - 4 - 1) / 1 +
  // 1 = 8 columns.
  const Case cases[] = {
      {13, 11, 16, 32, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1},   {5, 7, 64, 128, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1},
      {3, 5, 24, 40, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1},     {9, 8, 8, 16, 3, 3, 1, 1, 2, 2, 2, 2, 2, 1},
      {7, 9, 12, 16, 3, 3, 1, 1, 5, 5, 5, 5, 5, 1},     {10, 9, 48, 48, 3, 3, 2, 2, 1, 0, 0, 1, 1, 48},
      {6, 5, 20, 20, 3, 3, 1, 1, 1, 1, 1, 1, 1, 20},    {8, 8, 6, 9, 5, 5, 2, 1, 1, 2, 1, 2, 3, 3},
      {2, 2, 5, 7, 2, 2, 2, 2, 1, 0, 0, 0, 0, 1},       {1, 1, 96, 17, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1},
  };
  std::map<std::string, Values> vectorLevelResults, portableResults;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    uint32_t seed = 1500;  // the same inputs at every level
    SCOPED_TRACE(fltest::levelName(isa));
    for (const Case& c : cases) {
      // This text is also the key under which results are compared between levels, and it names no
      // stride, dilation or padding. Two cases that differ in those alone would share an entry, so
      // a new case needs another size, channel count, window or group count, or the text must be
      // extended.
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + " " + std::to_string(c.cin) + " to " +
                               std::to_string(c.cout) + " window " + std::to_string(c.kh) + "x" +
                               std::to_string(c.kw) + " groups " + std::to_string(c.groups);
      const int ho = (c.h + c.top + c.bottom - c.dilation * (c.kh - 1) - 1) / c.sh + 1;
      const int wo = (c.w + c.left + c.right - c.dilation * (c.kw - 1) - 1) / c.sw + 1;
      const Values x = randomValues(size_t(c.h) * c.w * c.cin, seed++);
      // A grouped layer has weights for cin / groups inputs only: the 5x5 layer from 6 to 9
      // channels in 3 groups needs 9 * 5 * 5 * 2 = 450, not 1350.
      const Values w = randomValues(size_t(c.cout) * c.kh * c.kw * (c.cin / c.groups), seed++);
      const Values bias = randomValues(size_t(c.cout), seed++);
      const Values expected = convolve({c.h, c.w, c.cin, ho, wo, c.cout, c.kh, c.kw, c.sh, c.sw, c.dilation, c.top,
                                         c.left, c.groups, -2.0f, 2.0f},
                                        x, w, bias);
      const fl::GeneralConvShape shape{1,     c.h,   c.w,   c.cin,      ho,         wo,    c.cout,
                                       c.kh,  c.kw,  c.sh,  c.sw,       c.dilation, c.dilation,
                                       c.top, c.left, c.groups, -2.0f, 2.0f};
      const Values packed = fl::generalConvWeights(w.data(), bias.data(), shape);
      expectGuardedRun(x, packed, expected, what,
                       isa == fl::KernelIsa::NONE ? portableResults : vectorLevelResults,
                       [&](float* in, float* weights, float* out) { fl::runGeneralConv(isa, in, weights, shape, out); });
    }
  }
}

// Pixel counts around every block (24, 12, 8, 4, 2, 1), outputs of one vector, two, and between
// whole panels, windows addressed through the zero row at every border.
TEST(HandKernels, DenseConvolutionStaysInsideItsBuffersAtEveryLevel) {
  struct Case {
    int h, w, cin, cout, kh, kw, sh, sw, dilation, top, left, bottom, right;
  };
  // The window needn't be square nor the strides equal: {6, 7, 32, 6, 5, 3, 2, 1, ...} has a 5x3
  // window stepping 2 down and 1 across, giving (6 + 4 - 4 - 1) / 2 + 1 = 3 rows and 7 columns.
  // The 1x1 layer at stride 2 reads scattered pixels, so its input can't be treated as one
  // contiguous run.
  const Case cases[] = {
      {13, 11, 16, 32, 1, 1, 1, 1, 1, 0, 0, 0, 0}, {5, 7, 64, 128, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {3, 5, 24, 40, 1, 1, 1, 1, 1, 0, 0, 0, 0},   {1, 1, 96, 17, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {7, 5, 8, 8, 1, 1, 1, 1, 1, 0, 0, 0, 0},     {2, 3, 5, 48, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {9, 8, 8, 16, 3, 3, 1, 1, 2, 2, 2, 2, 2},    {7, 9, 12, 16, 3, 3, 1, 1, 5, 5, 5, 5, 5},
      {8, 10, 64, 256, 3, 3, 2, 2, 1, 1, 1, 1, 1}, {6, 7, 32, 6, 5, 3, 2, 1, 1, 2, 1, 2, 1},
      {4, 6, 16, 24, 1, 1, 2, 2, 1, 0, 0, 0, 0},   {2, 2, 3, 33, 2, 2, 1, 1, 1, 0, 0, 1, 1},
      // The 1x1 layers whose channel count the wide panels fix at compile time.
      {6, 9, 48, 64, 1, 1, 1, 1, 1, 0, 0, 0, 0},   {8, 10, 256, 64, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {4, 5, 64, 256, 1, 1, 1, 1, 1, 0, 0, 0, 0},  {3, 3, 256, 80, 1, 1, 1, 1, 1, 0, 0, 0, 0},
  };
  // The portable copy is held to the reference only, as the general convolution's (see there).
  std::map<std::string, Values> vectorLevelResults, portableResults;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    // Resetting the seed here, inside the loop over levels, is what makes the exact comparison
    // between vector levels valid. It works only while the levels go through the same cases in the
    // same order.
    uint32_t seed = 1700;  // the same inputs at every level
    SCOPED_TRACE(fltest::levelName(isa));
    ASSERT_TRUE(fl::denseConvSupported(isa));
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + " " + std::to_string(c.cin) + " to " +
                               std::to_string(c.cout) + " window " + std::to_string(c.kh) + "x" +
                               std::to_string(c.kw) + " stride " + std::to_string(c.sh);
      const int ho = (c.h + c.top + c.bottom - c.dilation * (c.kh - 1) - 1) / c.sh + 1;
      const int wo = (c.w + c.left + c.right - c.dilation * (c.kw - 1) - 1) / c.sw + 1;
      const Values x = randomValues(size_t(c.h) * c.w * c.cin, seed++);
      const Values w = randomValues(size_t(c.cout) * c.kh * c.kw * c.cin, seed++);
      const Values bias = randomValues(size_t(c.cout), seed++);
      const Values expected = convolve({c.h, c.w, c.cin, ho, wo, c.cout, c.kh, c.kw, c.sh, c.sw, c.dilation, c.top,
                                         c.left, 1, -2.0f, 2.0f},
                                        x, w, bias);
      const fl::DenseConvShape shape{c.h,  c.w,  c.cin,      ho,         wo,    c.cout, c.kh,  c.kw,
                                     c.sh, c.sw, c.dilation, c.dilation, c.top, c.left, -2.0f, 2.0f};
      // The panel width follows from the level and cout, and runDenseConv must be given weights
      // packed for the same level, so both calls use the same isa.
      const Values packed = fl::denseConvWeights(w.data(), bias.data(), shape, fl::denseConvPanel(isa, c.cout));
      expectGuardedRun(x, packed, expected, what, isa == fl::KernelIsa::NONE ? portableResults : vectorLevelResults,
                       [&](float* in, float* weights, float* out) { fl::runDenseConv(isa, in, weights, shape, out); });
    }
  }
}

// A level above the processor offers no kernel; the portable level offers its copies, which a
// session takes only where it does not use XNNPACK (beside XNNPACK that level is XNNPACK's).
TEST(HandKernels, LevelsAboveTheProcessorOfferNoKernelAndThePortableOneNoneBesideXnnpack) {
  // Walks the levels as integers, which relies on the enumerators running upwards from 0 to AVX512
  // in order of capability; the comparison with the detected level below relies on the same order.
  for (int32_t l = 0; l <= int32_t(fl::KernelIsa::AVX512); ++l) {
    const fl::KernelIsa isa = fl::KernelIsa(l);
    // `vector` means a vector level this processor has; `runnable` adds the portable level. On a
    // processor that stops at AVX2, AVX512 is neither, and NONE is runnable but not vector.
    const bool vector = isa != fl::KernelIsa::NONE && l <= int32_t(fl::detectedKernelIsa());
    const bool runnable = vector || isa == fl::KernelIsa::NONE;
    SCOPED_TRACE(fltest::levelName(isa));
    if (runnable) {
      // The second argument says whether the session uses XNNPACK. Without it each runnable level
      // takes the hand-written kernels; with it only the vector levels do, so the portable level
      // turns from true to false.
      EXPECT_TRUE(fl::sessionTakesHandKernels(isa, false));
      EXPECT_EQ(fl::sessionTakesHandKernels(isa, true), vector);
    }
    EXPECT_EQ(fl::depthwisePointwiseSupported(isa, 32, 64), runnable);
    EXPECT_EQ(fl::imageConvSupported(isa, 3, 32), runnable);
    EXPECT_EQ(fl::addPreluSupported(isa, 32, 16), runnable);
    EXPECT_EQ(fl::directDepthwiseAvailable(isa, 32), runnable);
    EXPECT_EQ(fl::dilatedConvSupported(isa, 8, 16, 1), runnable);
    // AVX2 is left out when the processor has it, because there the answer depends on the
    // processor model and neither value could be expected. Twelve input channels are offered at
    // the portable level alone, hence runnable without vector.
    if (!runnable || isa != fl::KernelIsa::AVX2) {
      EXPECT_EQ(fl::winogradConvSupported(isa, 16, 16), runnable);
      EXPECT_EQ(fl::winogradConvSupported(isa, 12, 16), runnable && !vector);
    }
    // Refused at each level, runnable or not: 24 inputs is not a count this kernel offers.
    EXPECT_FALSE(fl::winogradConvSupported(isa, 24, 16));
    EXPECT_EQ(fl::narrowConvSupported(isa, 64, 6), runnable);
    EXPECT_EQ(fl::denseConvSupported(isa), runnable);
    // Support and preference are separate: the dense kernel runs at each runnable level but takes
    // the lead for 1x1 layers only at AVX-512, and only if the processor has it.
    EXPECT_EQ(fl::denseConvLeadsOneByOne(isa, 64, 64), vector && isa == fl::KernelIsa::AVX512);
  }
}

}  // namespace
