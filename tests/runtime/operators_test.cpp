// Each builtin operator on small hand-made models, against plain loops over the same numbers; and
// the executor's glue to the face-mesh operators, against direct calls of those functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "interpreter.h"
#include "kernel_levels.h"
#include "landmark_transforms.h"
#include "model_builder.h"
#include "session.h"

namespace {

using fl::Layout;
using fl::OpCode;
using fl::TensorKind;
using fltest::ModelBuilder;
using Values = std::vector<float>;
using Shape = std::vector<int32_t>;

// The generator is seeded from the argument, so a given size, seed and range yield the same
// numbers on each call and a failing case can be repeated. The default range straddles zero, which
// makes the inputs reach both sides of ReLU and PReLU.
Values randomValues(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Values v(n);
  for (float& x : v) x = dist(random);
  return v;
}

// An empty shape gives 1. The index loops further down rely on that: they call this on the axes
// behind the current one, and behind the last axis there are none, so the step there becomes 1.
size_t count(const Shape& s) {
  size_t n = 1;
  for (int32_t d : s) n *= size_t(d);
  return n;
}

// Loads the model, writes the inputs straight into the session and returns every output by name.
std::map<std::string, Values> runOnce(const ModelBuilder& builder, const std::map<std::string, Values>& inputs,
                                      bool fuseKernels) {
  // The built model is a local declared before the interpreter, so its bytes outlive the
  // interpreter and the session made from them.
  fltest::BuiltModel model = builder.build();
  fl::ReadStatus status;
  auto interpreter = fl::Interpreter::createFromBuffer(model.bytes.data(), model.bytes.size(), &status);
  // The ASSERT macros return without a value and cannot be used in a function that returns a map.
  // A failed step is therefore recorded with EXPECT and followed by an explicit return of an empty
  // map, which callers then see as an output of size zero.
  EXPECT_EQ(status, fl::ReadStatus::OK) << fl::readStatusName(status);
  if (!interpreter) return {};
  fl::Session* session = interpreter->createSession(1, fuseKernels);
  EXPECT_NE(session, nullptr);
  if (!session) return {};
  for (const auto& [name, values] : inputs) {
    // Looking up with at() throws for a name the model does not declare, so a misspelt input
    // cannot pass unnoticed.
    fl::Tensor* t = session->inputs().at(name);
    EXPECT_EQ(size_t(t->elementCount()), values.size()) << name;
    std::copy(values.begin(), values.end(), t->data());
  }
  EXPECT_TRUE(session->run());
  // The values are copied out of the tensors because the session and its interpreter go away when
  // this function returns.
  std::map<std::string, Values> out;
  for (const auto& [name, t] : session->outputs()) out[name] = Values(t->data(), t->data() + t->elementCount());
  return out;
}

// As the session runs it by default; where the build has XNNPACK, also without it, which must give
// the same outputs to the rounding of float sums taken in another order.
std::map<std::string, Values> run(const ModelBuilder& builder, const std::map<std::string, Values>& inputs,
                                  bool fuseKernels = true) {
  // The first pass is the one handed back to the caller and held against the reference. The second
  // is compared with the first alone, so a test needs no separate expectations for it.
  std::map<std::string, Values> out = runOnce(builder, inputs, fuseKernels);
  if (fl::xnnpackEnabled()) {
    // This guard has to stand before the second runOnce, which creates its own session while the
    // guard is in scope.
    fltest::ScopedXnnpack own(false);
    const std::map<std::string, Values> ownOut = runOnce(builder, inputs, fuseKernels);
    EXPECT_EQ(ownOut.size(), out.size());
    for (const auto& [name, values] : out) {
      // One branch is an lvalue and the other a temporary, so the conditional yields a temporary
      // copy whose life the const reference extends to the end of the loop body. A missing output
      // becomes an empty vector and fails the size check below instead of throwing.
      const Values& other = ownOut.count(name) ? ownOut.at(name) : Values();
      EXPECT_EQ(other.size(), values.size()) << name << " without XNNPACK";
      // The shorter length bounds the loop, since a size mismatch has been recorded but has not
      // stopped the function. The tolerance is 1e-5 up to magnitude 1 and relative above it: a
      // value of 50 may differ by 5e-4. The condition is written as a negated comparison so that a
      // NaN on either side counts as a mismatch, and the break keeps it to one report per output.
      for (size_t i = 0; i < std::min(values.size(), other.size()); ++i)
        if (!(std::fabs(other[i] - values[i]) <= 1e-5f * std::max(1.0f, std::fabs(values[i])))) {
          ADD_FAILURE() << name << " without XNNPACK at " << i << ": " << other[i] << " against " << values[i];
          break;
        }
    }
  }
  return out;
}

// An ASSERT here leaves this helper and not the test that called it, so later cases still run
// after a mismatch. A tolerance of 0 demands equal values.
void expectNear(const Values& actual, const Values& expected, float tolerance, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " at " << i;
}

// One operator from input "x" (and optional constants) to output "y".
struct SingleOp {
  // The constructor declares both tensors and marks y as the output, but adds no operator. The
  // test must add one through b that reads x and writes y before it builds the model.
  ModelBuilder b;
  uint32_t x, y;
  SingleOp(const Shape& in, const Shape& out, Layout layout = Layout::PLAIN) {
    x = b.input("x", in, layout);
    y = b.tensor("y", out, TensorKind::ACTIVATION, layout);
    b.output(y);
  }
};

// The cases are filled in by position, so the order of these fields matters. The paddings stand as
// top, left, bottom, right, the same order in which the test writes them into the "pads"
// attribute. A depthwise layer is expressed by groups equal to cin.
struct ConvCase {
  const char* what;
  int h, w, cin, cout, kh, kw, sh, sw, dh, dw, top, left, bottom, right, groups;
  bool bias;
  float lo, hi;
};

TEST(Operators, Conv2dMatchesAPlainLoop) {
  // Infinite bounds stand for no clamp and {0, inf} for a fused ReLU, so one pair of floats covers
  // each activation used in the table.
  const float inf = std::numeric_limits<float>::infinity();
  const ConvCase cases[] = {
      {"3x3 stride 2, extra padding bottom/right", 8, 8, 3, 4, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 1, true, -inf, inf},
      {"image 3 to 16, stride 2, padding 1", 24, 37, 3, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, true, 0.0f, inf},
      {"image 3 to 32, stride 2, extra padding bottom/right", 16, 22, 3, 32, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 1, true,
       -inf, inf},
      {"image 3 to 16, stride 1, narrower than a pixel block", 5, 6, 3, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, false,
       -1.0f, 1.0f},
      {"depthwise 3x3 stride 2", 8, 6, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 4, true, -inf, inf},
      {"depthwise 3x3 stride 1, padding 1", 5, 7, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 6, true, -inf, inf},
      {"depthwise 3x3 stride 1, padding 1, 32 channels", 5, 7, 32, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 32, true, 0.0f, inf},
      {"depthwise 3x3 stride 1, padding 1, 64 channels at 4x4", 4, 4, 64, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 64, false,
       -inf, inf},
      {"dilation 2", 9, 9, 2, 3, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 1, true, -inf, inf},
      {"dense 3x3 16 to 16, dilation 3, odd sizes", 11, 7, 16, 16, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 1, true, -inf, inf},
      {"dense 3x3 16 to 16, one-sided padding, ReLU", 6, 9, 16, 16, 3, 3, 1, 1, 1, 1, 0, 1, 2, 1, 1, false, 0.0f, inf},
      {"two groups", 6, 6, 4, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, true, -inf, inf},
      {"1x1 without bias, fused ReLU", 4, 5, 8, 16, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, false, 0.0f, inf},
      {"2x2 stride 2 to a single pixel", 2, 2, 5, 7, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 1, true, -inf, inf},
      {"3x3 stride 3 to a single pixel", 3, 3, 4, 9, 3, 3, 3, 3, 1, 1, 0, 0, 0, 0, 1, true, -inf, inf},
      {"1x3 with mixed strides and one-sided padding", 5, 8, 3, 2, 1, 3, 1, 2, 1, 1, 0, 1, 0, 0, 1, true, -0.5f, 0.5f},
      {"1x1 64 to 6, a head", 7, 9, 64, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, true, -inf, inf},
      {"1x1 128 to 12 without bias, ReLU", 5, 5, 128, 12, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, false, 0.0f, inf},
      {"3x3 256 to 6, padding 1, a last head", 4, 5, 256, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, true, -inf, inf},
      {"3x3 64 to 4, stride 2, one-sided padding", 9, 8, 64, 4, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, 1, true, -inf, inf},
  };
  // The counter runs on across the cases, so input, weights and bias get different numbers and a
  // mix-up between them would show.
  uint32_t seed = 1;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A dilated kernel spans dh * (kh - 1) + 1 rows, and the integer division drops a last partial
    // step. For the first case that is (8 + 0 + 1 - 2 - 1) / 2 + 1 = 4 rows; for 3x3 with dilation
    // 2 and padding 2 on 9 rows it is (9 + 4 - 4 - 1) / 1 + 1 = 9.
    const int ho = (c.h + c.top + c.bottom - c.dh * (c.kh - 1) - 1) / c.sh + 1;
    const int wo = (c.w + c.left + c.right - c.dw * (c.kw - 1) - 1) / c.sw + 1;
    const int cinPerGroup = c.cin / c.groups, coutPerGroup = c.cout / c.groups;
    Values x = randomValues(size_t(c.h * c.w * c.cin), seed++);
    // Weights are stored by output channel, then kernel row, kernel column and the input channels
    // of one group. With groups equal to cin the last extent is 1.
    Values w = randomValues(size_t(c.cout * c.kh * c.kw * cinPerGroup), seed++);
    // Without a bias the reference adds zeros, while the model gets just two inputs. The
    // comparison thus also checks that an absent third input acts as a zero bias.
    Values bias = c.bias ? randomValues(size_t(c.cout), seed++) : Values(size_t(c.cout), 0.0f);

    SingleOp m({1, c.h, c.w, c.cin}, {1, ho, wo, c.cout}, Layout::NHWC);
    std::vector<uint32_t> inputs = {m.x, m.b.constant("w", {c.cout, c.kh, c.kw, cinPerGroup}, w)};
    if (c.bias) inputs.push_back(m.b.constant("b", {c.cout}, bias));
    m.b.op(OpCode::CONV_2D, inputs, {m.y},
           {ModelBuilder::ints("strides", {c.sh, c.sw}), ModelBuilder::ints("dilations", {c.dh, c.dw}),
            ModelBuilder::ints("pads", {c.top, c.left, c.bottom, c.right}), ModelBuilder::ints("groups", {c.groups}),
            ModelBuilder::floats("clamp", {c.lo, c.hi})});

    Values expected(size_t(ho * wo * c.cout));
    for (int oy = 0; oy < ho; ++oy)
      for (int ox = 0; ox < wo; ++ox)
        for (int o = 0; o < c.cout; ++o) {
          // Outputs are split evenly among the groups. With 4 inputs, 6 outputs and two groups,
          // output 4 falls into group 4 / 3 = 1 and reads input channels 2 and 3.
          const int g = o / coutPerGroup;
          // The sum is kept in double so that the reference's own rounding stays far below the
          // 1e-4 allowed to the kernels.
          double sum = bias[size_t(o)];
          for (int ky = 0; ky < c.kh; ++ky)
            for (int kx = 0; kx < c.kw; ++kx) {
              // The position in the input may fall into the padding: with top = 1 the first kernel
              // row of output row 0 lands on row -1. Such positions are skipped, which equals
              // reading zeros there.
              const int iy = oy * c.sh + ky * c.dh - c.top, ix = ox * c.sw + kx * c.dw - c.left;
              if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
              for (int i = 0; i < cinPerGroup; ++i)
                sum += double(x[size_t((iy * c.w + ix) * c.cin + g * cinPerGroup + i)]) *
                       w[size_t(((o * c.kh + ky) * c.kw + kx) * cinPerGroup + i)];
            }
          // The clamp comes last, after the bias has gone into the sum, and is applied to the
          // value already rounded to float.
          expected[size_t((oy * wo + ox) * c.cout + o)] = std::min(std::max(float(sum), c.lo), c.hi);
        }
    // Every level this processor runs, so that each hand kernel meets these shapes.
    for (fl::KernelIsa isa : fltest::supportedLevels()) {
      // The limit must be in place before run, because run creates the sessions as well as
      // executing them.
      fltest::ScopedKernelIsaLimit limit(isa);
      expectNear(run(m.b, {{"x", x}})["y"], expected, 1e-4f, std::string(c.what) + ", " + fltest::levelName(isa));
    }
  }
}

// Beside XNNPACK the narrow and dense kernels take their layers at AVX2 (XNNPACK's kernels keep
// them at AVX-512 and at the portable level), but for the layers into at most eight outputs,
// which the narrow kernel takes at both vector levels; without XNNPACK they take them at every
// level, the portable one too.
TEST(Operators, TheNarrowAndDenseKernelsGoAheadOfXnnpackAtAvx2AndTheNarrowestAtEveryVectorLevel) {
  // No model is executed in this test. It creates sessions and asks how many of their steps went
  // to hand kernels, so the weights may hold any numbers.
  struct Case {
    const char* what;
    int cin, cout;
    // True for the two cases with at most eight outputs, 6 and 8; the layers into 12 and 32
    // outputs give way to XNNPACK at AVX-512.
    bool aheadAtAvx512;
  };
  const Case cases[] = {{"1x1 64 to 6, the narrow kernel's", 64, 6, true},
                        {"1x1 128 to 8, the narrow kernel's", 128, 8, true},
                        {"1x1 64 to 12, the narrow kernel's at AVX2", 64, 12, false},
                        {"1x1 16 to 32, the dense kernel's", 16, 32, false}};
  for (const Case& c : cases) {
    SingleOp m({1, 6, 5, c.cin}, {1, 6, 5, c.cout}, Layout::NHWC);
    // No bias and no attributes are given, so stride, padding and clamp are left at the operator's
    // defaults.
    m.b.op(OpCode::CONV_2D, {m.x, m.b.constant("w", {c.cout, 1, 1, c.cin}, randomValues(size_t(c.cout * c.cin), 7))},
           {m.y});
    // The model is built and loaded once per case. The levels and XNNPACK settings below vary by
    // creating a new session from the same interpreter.
    const fltest::BuiltModel model = m.b.build();
    auto interpreter = fl::Interpreter::createFromBuffer(model.bytes.data(), model.bytes.size());
    ASSERT_TRUE(interpreter);
    // In a build without XNNPACK both entries of the inner list are false, so the same check is
    // made twice and the XNNPACK expectations do not arise.
    for (fl::KernelIsa isa : fltest::supportedLevels())
      for (bool xnnpack : {false, FL_WITH_XNNPACK != 0}) {
        const std::string what = std::string(c.what) + ", " + fltest::levelName(isa) + (xnnpack ? ", XNNPACK" : "");
        // Both guards come before createSession, since the step count is read right after creation
        // and so reflects the choice made there.
        fltest::ScopedKernelIsaLimit limit(isa);
        fltest::ScopedXnnpack use(xnnpack);
        fl::Session* session = interpreter->createSession(1, true);
        ASSERT_NE(session, nullptr) << what;
        const bool byHand =
            !xnnpack || isa == fl::KernelIsa::AVX2 || (isa == fl::KernelIsa::AVX512 && c.aheadAtAvx512);
        // The model has a single operator, so the count is 0 or 1 and the bool converts straight
        // to it. The layer from 64 to 12, for example, expects 1 at AVX2 with XNNPACK, 0 at
        // AVX-512 with it, and 1 at both without it.
        EXPECT_EQ(session->handKernelSteps(), size_t(byHand)) << what;
        interpreter->releaseSession(session);
      }
  }
}

// Reference of one convolution in NHWC, as the plain loop of the test above.
Values convolve(const Values& x, int h, int w, int cin, const Values& weights, const Values& bias, int cout, int k,
                int stride, int top, int left, int groups, int ho, int wo, float lo, float hi) {
  // Groups equal to both cin and cout makes each quotient 1, a depthwise layer; groups of 1 with k
  // = 1 is a pointwise one. The kernel is square, the stride is the same both ways and there is no
  // dilation. The caller passes the output size ho and wo, which must agree with the padding and
  // stride.
  const int cinPerGroup = cin / groups, coutPerGroup = cout / groups;
  Values y(size_t(ho * wo * cout));
  for (int oy = 0; oy < ho; ++oy)
    for (int ox = 0; ox < wo; ++ox)
      for (int o = 0; o < cout; ++o) {
        const int g = o / coutPerGroup;
        double sum = bias[size_t(o)];
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx) {
            const int iy = oy * stride + ky - top, ix = ox * stride + kx - left;
            // Padding adds nothing to the sum, so positions outside the map are passed over. The
            // bottom and right paddings are not needed as arguments: they show in ho and wo alone.
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            for (int i = 0; i < cinPerGroup; ++i)
              sum += double(x[size_t((iy * w + ix) * cin + g * cinPerGroup + i)]) *
                     weights[size_t(((o * k + ky) * k + kx) * cinPerGroup + i)];
          }
        y[size_t((oy * wo + ox) * cout + o)] = std::min(std::max(float(sum), lo), hi);
      }
  return y;
}

// A 3x3 depthwise convolution feeding a 1x1 convolution: the executor may run the pair as one
// kernel; borders, strides, odd widths and every channel combination must still come out right,
// fused or not.
TEST(Operators, DepthwiseThenPointwiseMatchesAPlainLoop) {
  // The clamp bounds belong to the pointwise layer; the depthwise one before it has a fixed ReLU.
  // The field c counts the channels of both the input and the middle map.
  struct Case {
    int h, w, c, cout, stride, top, left, bottom, right;
    float lo, hi;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {9, 11, 16, 32, 1, 1, 1, 1, 1, 0.0f, inf},  {8, 10, 32, 32, 2, 1, 1, 1, 1, 0.0f, inf},
      {7, 13, 32, 64, 1, 1, 1, 1, 1, -inf, inf},  {6, 6, 16, 16, 2, 0, 0, 1, 1, -1.0f, 1.0f},
      {5, 17, 16, 64, 1, 0, 1, 0, 1, 0.0f, 6.0f}, {12, 5, 32, 16, 2, 1, 0, 1, 0, 0.0f, inf},
  };
  uint32_t seed = 300;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.c) + "->" +
                             std::to_string(c.cout) + " stride " + std::to_string(c.stride);
    // This is the usual size formula for a 3x3 kernel without dilation. The 8x10 map with stride 2
    // and padding 1 gives (8 + 2 - 3) / 2 + 1 = 4 rows and (10 + 2 - 3) / 2 + 1 = 5 columns.
    const int ho = (c.h + c.top + c.bottom - 3) / c.stride + 1, wo = (c.w + c.left + c.right - 3) / c.stride + 1;
    Values x = randomValues(size_t(c.h * c.w * c.c), seed++);
    // A depthwise filter sees one input channel, so nine weights per channel are enough, against c
    // weights per output for the pointwise layer below.
    Values dw = randomValues(size_t(c.c * 9), seed++), dwBias = randomValues(size_t(c.c), seed++);
    Values pw = randomValues(size_t(c.cout * c.c), seed++), pwBias = randomValues(size_t(c.cout), seed++);
    ModelBuilder b;
    uint32_t in = b.input("x", {1, c.h, c.w, c.c}, Layout::NHWC);
    // The middle map is not declared as an output and has one reader, so a fused pair need not
    // leave it in memory. Making it an output here would change what the test exercises.
    uint32_t mid = b.tensor("mid", {1, ho, wo, c.c}, TensorKind::ACTIVATION, Layout::NHWC);
    uint32_t out = b.tensor("y", {1, ho, wo, c.cout}, TensorKind::ACTIVATION, Layout::NHWC);
    b.op(OpCode::CONV_2D, {in, b.constant("dw", {c.c, 3, 3, 1}, dw), b.constant("dwb", {c.c}, dwBias)}, {mid},
         {ModelBuilder::ints("strides", {c.stride, c.stride}), ModelBuilder::ints("pads", {c.top, c.left, c.bottom, c.right}),
          ModelBuilder::ints("groups", {c.c}), ModelBuilder::floats("clamp", {0.0f, inf})});
    b.op(OpCode::CONV_2D, {mid, b.constant("pw", {c.cout, 1, 1, c.c}, pw), b.constant("pwb", {c.cout}, pwBias)}, {out},
         {ModelBuilder::floats("clamp", {c.lo, c.hi})});
    b.output(out);
    // The reference always takes the two layers one after the other, with the ReLU applied to the
    // middle map before the pointwise layer reads it. A fused kernel that dropped this inner clamp
    // would fail here.
    Values middle = convolve(x, c.h, c.w, c.c, dw, dwBias, c.c, 3, c.stride, c.top, c.left, c.c, ho, wo, 0.0f, inf);
    Values expected = convolve(middle, ho, wo, c.c, pw, pwBias, c.cout, 1, 1, 0, 0, 1, ho, wo, c.lo, c.hi);
    for (fl::KernelIsa isa : fltest::supportedLevels()) {
      fltest::ScopedKernelIsaLimit limit(isa);
      // The same expectation serves both settings, so an error in the fused kernel can be told
      // from one in the single layers by which of the two lines reports it.
      expectNear(run(b, {{"x", x}}, true)["y"], expected, 1e-4f, what + " fused, " + fltest::levelName(isa));
      expectNear(run(b, {{"x", x}}, false)["y"], expected, 1e-4f, what + " one by one, " + fltest::levelName(isa));
    }
  }
}

// Residual blocks: ADD of a residual and a shortcut (zero-padded in its channels when narrower,
// 2x2 max-pooled from a map twice the size in downsampling blocks), then PReLU. The executor may run each block as one step, also when a second block's steps are
// interleaved with it as in the face-mesh network's branches; a sum that something else reads too
// must still be written.
TEST(Operators, ResidualAddPadAndPreluMatchAPlainLoop) {
  // In each case shortcutChannels is at most c. A smaller value adds a PAD to the model and a
  // pooledExtra of 0 or more adds a MAX_POOL_2D in front of it, so one table covers the four
  // shapes of shortcut.
  struct Case {
    const char* what;
    int h, w, c, shortcutChannels;
    int pooledExtra;  // -1: no pool; else the shortcut map is (2h + extra) x (2w + extra), pooled
    // When the sum is also a graph output, a step that went straight from the residual to the
    // PReLU result would leave that output unwritten.
    bool shortcutFirst, sumAlsoAnOutput;
    float lo, hi;
    bool fusable;  // by the hand kernel (at a level that has one)
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"same channels", 5, 7, 16, 16, -1, false, false, -inf, inf, true},
      {"shortcut as the first input", 3, 9, 32, 32, -1, true, false, -inf, inf, true},
      {"shortcut padded 32 to 64", 4, 5, 64, 32, -1, false, false, -inf, inf, true},
      {"shortcut padded 16 to 128, first", 2, 3, 128, 16, -1, true, false, -inf, inf, true},
      {"clamped sum", 3, 3, 16, 16, -1, false, false, -0.5f, 0.75f, true},
      {"sum read twice", 4, 4, 32, 32, -1, false, true, -inf, inf, false},
      {"channels the kernel does not take", 3, 5, 24, 8, -1, false, false, -inf, inf, false},
      {"pooled shortcut", 3, 5, 32, 32, 0, false, false, -inf, inf, true},
      {"pooled and padded shortcut, first", 4, 3, 64, 32, 0, true, false, -inf, inf, true},
      {"pooled from an odd-sized map", 3, 3, 16, 16, 1, false, false, -inf, inf, true},
      {"pooled, channels the kernel does not take", 2, 3, 24, 8, 0, false, false, -inf, inf, false},
  };
  uint32_t seed = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An extra of 0 still means a pooled shortcut, from a map of exactly twice the size, so the
    // test must be for >= 0.
    const bool pooled = c.pooledExtra >= 0;
    // With h = 3 and extra = 1 the source has 7 rows. The 2x2 windows reach row 2 * 2 + 1 = 5 at
    // most, so the odd last row and column go unread.
    const int sh = pooled ? 2 * c.h + c.pooledExtra : c.h, sw = pooled ? 2 * c.w + c.pooledExtra : c.w;
    const Shape full = {1, c.h, c.w, c.c}, narrow = {1, c.h, c.w, c.shortcutChannels};
    const Shape source = {1, sh, sw, c.shortcutChannels};
    const Values a = randomValues(count(full), seed++), src = randomValues(count(source), seed++);
    // The shortcut as the ADD sees it before any padding.
    Values sc(count(narrow));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < c.shortcutChannels; ++ch) {
          // The lambda reads the source map at the current channel ch, which it captures by
          // reference from the loop around it.
          auto at = [&](int yy, int xx) { return src[(size_t(yy) * sw + size_t(xx)) * size_t(c.shortcutChannels) + size_t(ch)]; };
          sc[(size_t(y) * c.w + size_t(x)) * size_t(c.shortcutChannels) + size_t(ch)] =
              pooled ? std::max(std::max(at(2 * y, 2 * x), at(2 * y, 2 * x + 1)),
                                std::max(at(2 * y + 1, 2 * x), at(2 * y + 1, 2 * x + 1)))
                     : at(y, x);
        }
    const Values alpha = randomValues(size_t(c.c), seed++), alpha2 = randomValues(size_t(c.c), seed++);
    ModelBuilder b;
    // The second input has the size of the source map, so for pooled cases it is larger than the
    // residual; the pool below brings it to the residual's height and width.
    const uint32_t ta = b.input("a", full, Layout::NHWC), ts = b.input("s", source, Layout::NHWC);
    uint32_t shortcut = ts;
    if (pooled) {
      shortcut = b.tensor("pooled", narrow, TensorKind::ACTIVATION, Layout::NHWC);
      b.op(OpCode::MAX_POOL_2D, {ts}, {shortcut}, {ModelBuilder::ints("kernel", {2, 2}), ModelBuilder::ints("strides", {2, 2})});
    }
    // Here unpadded names whatever the shortcut is so far, the input itself or the pooled map. The
    // pads come as a begin and end pair per axis, so the eighth number appends channels: from 32
    // to 64 it adds 32 zeros behind the existing ones.
    if (c.shortcutChannels != c.c) {
      const uint32_t unpadded = shortcut;
      shortcut = b.tensor("padded", full, TensorKind::ACTIVATION, Layout::NHWC);
      b.op(OpCode::PAD, {unpadded}, {shortcut},
           {ModelBuilder::ints("pads", {0, 0, 0, 0, 0, 0, 0, c.c - c.shortcutChannels})});
    }
    const uint32_t sum = b.tensor("sum", full, TensorKind::ACTIVATION, Layout::NHWC);
    const uint32_t sum2 = b.tensor("sum2", full, TensorKind::ACTIVATION, Layout::NHWC);
    const uint32_t y = b.tensor("y", full, TensorKind::ACTIVATION, Layout::NHWC);
    const uint32_t y2 = b.tensor("y2", full, TensorKind::ACTIVATION, Layout::NHWC);
    // Two blocks, their steps interleaved: ADD, ADD, PRELU, PRELU.
    b.op(OpCode::ADD, c.shortcutFirst ? std::vector<uint32_t>{shortcut, ta} : std::vector<uint32_t>{ta, shortcut}, {sum},
         {ModelBuilder::floats("clamp", {c.lo, c.hi})});
    // The second block adds the residual to itself. That makes "a" an input of both blocks, so
    // neither may overwrite it while the other's ADD is still to come.
    b.op(OpCode::ADD, {ta, ta}, {sum2});
    b.op(OpCode::PRELU, {sum, b.constant("alpha", {1, 1, c.c}, alpha)}, {y});
    b.op(OpCode::PRELU, {sum2, b.constant("alpha2", {1, 1, c.c}, alpha2)}, {y2});
    b.output(y);
    b.output(y2);
    // The sum then has two uses, the PRELU and the caller, and the table marks that case as not
    // fusable.
    if (c.sumAlsoAnOutput) b.output(sum);

    Values expectedSum(count(full)), expected(count(full)), expected2(count(full));
    // Here p runs over pixels and ch over channels, because the residual and the unpadded shortcut
    // have different channel counts and need separate flat indices.
    for (size_t p = 0; p < count(full) / size_t(c.c); ++p)
      for (int ch = 0; ch < c.c; ++ch) {
        const size_t i = p * size_t(c.c) + size_t(ch);
        // Channels past the shortcut's own get the zero of the padding. With 8 of 24 channels,
        // channels 8 to 23 carry the residual alone.
        const float add = ch < c.shortcutChannels ? sc[p * size_t(c.shortcutChannels) + size_t(ch)] : 0.0f;
        // The clamp belongs to the ADD and comes before the PReLU. With bounds -0.5 and 0.75 a sum
        // of -0.9 becomes -0.5 and is then multiplied by alpha; the other order would give another
        // result.
        expectedSum[i] = std::min(std::max(a[i] + add, c.lo), c.hi);
        expected[i] = expectedSum[i] < 0 ? expectedSum[i] * alpha[size_t(ch)] : expectedSum[i];
        const float twice = a[i] + a[i];
        expected2[i] = twice < 0 ? twice * alpha2[size_t(ch)] : twice;
      }

    const fltest::BuiltModel model = b.build();
    auto interpreter = fl::Interpreter::createFromBuffer(model.bytes.data(), model.bytes.size());
    ASSERT_TRUE(interpreter);
    // This test drives the sessions itself instead of calling run, because it has to ask each one
    // how its steps were formed before looking at the numbers.
    for (fl::KernelIsa isa : fltest::supportedLevels())
      for (bool fuse : {true, false}) {
        const std::string what = fltest::levelName(isa) + (fuse ? ", fused" : ", apart");
        fltest::ScopedKernelIsaLimit limit(isa);
        fl::Session* session = interpreter->createSession(1, fuse ? fl::Fusions::all() : fl::Fusions::none());
        ASSERT_NE(session, nullptr) << what;
        // Only the first block may fuse; the second has 2x its residual, still an ADD + PRELU.
        const bool expectFused = fuse && fltest::levelRunsHandKernels(isa) && c.c % 16 == 0;
        // The second block's sum has no other reader, so it counts as one hand step whenever
        // fusing is expected, and the first block adds another if its case is fusable. That makes
        // 2 for "same channels", 1 for "sum read twice", and 0 for 24 channels, which is no
        // multiple of 16.
        EXPECT_EQ(session->handKernelSteps(), size_t(expectFused) * (1 + size_t(c.fusable))) << what;
        bool poolTaken = false;
        // Calling rfind with position 0 tests for a prefix. A step whose description begins with
        // POOL+ has taken the max pool in with the rest of its block.
        for (size_t i = 0; i < session->stepCount(); ++i) poolTaken |= session->describeStep(i).rfind("POOL+", 0) == 0;
        EXPECT_EQ(poolTaken, pooled && expectFused && c.fusable) << what;
        std::copy(a.begin(), a.end(), session->inputs().at("a")->data());
        std::copy(src.begin(), src.end(), session->inputs().at("s")->data());
        ASSERT_TRUE(session->run()) << what;
        // The lambda copies the output while the session is alive. The session is released at the
        // end of the round, so no pointer into it may be kept.
        auto values = [&](const char* name) {
          const fl::Tensor* t = session->outputs().at(name);
          return Values(t->data(), t->data() + t->elementCount());
        };
        // A block is one addition, a clamp and one multiplication per value, with no long sums, so
        // the tolerance can be much tighter than for the convolutions.
        expectNear(values("y"), expected, 1e-6f, what + " y");
        expectNear(values("y2"), expected2, 1e-6f, what + " y2");
        if (c.sumAlsoAnOutput) expectNear(values("sum"), expectedSum, 1e-6f, what + " sum");
        interpreter->releaseSession(session);
      }
  }
}

// A first layer (3 channels in) and the PReLU that reads its result: one step where the image
// kernel runs, the same numbers as apart.
TEST(Operators, ImageLayerAndItsPreluMatchAPlainLoop) {
  // The convolution's input channels are fixed at 3 and its kernel at 3x3, so the table lists just
  // the sizes, stride and paddings. The last field makes the unscaled result an output too.
  struct Case {
    int h, w, cout, stride, top, left, bottom, right;
    bool convAlsoAnOutput;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The 2x2 map with stride 2 and padding at the bottom and right shrinks to (2 + 1 - 3) / 2 + 1 =
  // 1 pixel, so that case has no inner columns at all.
  const Case cases[] = {{13, 11, 16, 2, 0, 0, 1, 1, false}, {6, 9, 32, 1, 1, 1, 1, 1, false},
                        {2, 2, 16, 2, 0, 0, 1, 1, false},   {5, 7, 32, 2, 1, 1, 1, 1, true}};
  uint32_t seed = 800;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.w) + "->" + std::to_string(c.cout) +
                             (c.convAlsoAnOutput ? " conv read twice" : "");
    const int ho = (c.h + c.top + c.bottom - 3) / c.stride + 1, wo = (c.w + c.left + c.right - 3) / c.stride + 1;
    const Values x = randomValues(size_t(c.h * c.w * 3), seed++);
    // Each output channel has 3 * 3 * 3 = 27 weights.
    const Values w = randomValues(size_t(c.cout * 27), seed++), bias = randomValues(size_t(c.cout), seed++);
    const Values alpha = randomValues(size_t(c.cout), seed++);
    ModelBuilder b;
    const uint32_t in = b.input("x", {1, c.h, c.w, 3}, Layout::NHWC);
    const uint32_t conv = b.tensor("conv", {1, ho, wo, c.cout}, TensorKind::ACTIVATION, Layout::NHWC);
    const uint32_t y = b.tensor("y", {1, ho, wo, c.cout}, TensorKind::ACTIVATION, Layout::NHWC);
    // No clamp attribute is given, and the reference below uses infinite bounds to match. Negative
    // results must reach the PReLU, or its alpha would never be used.
    b.op(OpCode::CONV_2D, {in, b.constant("w", {c.cout, 3, 3, 3}, w), b.constant("b", {c.cout}, bias)}, {conv},
         {ModelBuilder::ints("strides", {c.stride, c.stride}),
          ModelBuilder::ints("pads", {c.top, c.left, c.bottom, c.right})});
    b.op(OpCode::PRELU, {conv, b.constant("alpha", {1, 1, c.cout}, alpha)}, {y});
    b.output(y);
    // A fused step would have to keep the values from before the PReLU as well; the check on
    // "conv" below makes sure they are right in both settings.
    if (c.convAlsoAnOutput) b.output(conv);
    const Values convolved = convolve(x, c.h, c.w, 3, w, bias, c.cout, 3, c.stride, c.top, c.left, 1, ho, wo, -inf, inf);
    Values expected = convolved;
    // Channels are the innermost axis, so the flat index modulo cout is the channel and picks its
    // alpha.
    for (size_t i = 0; i < expected.size(); ++i)
      if (expected[i] < 0) expected[i] *= alpha[i % size_t(c.cout)];
    for (fl::KernelIsa isa : fltest::supportedLevels()) {
      fltest::ScopedKernelIsaLimit limit(isa);
      for (bool fuse : {true, false}) {
        const std::map<std::string, Values> out = run(b, {{"x", x}}, fuse);
        const std::string where = what + ", " + fltest::levelName(isa) + (fuse ? ", fused" : ", apart");
        expectNear(out.at("y"), expected, 1e-4f, where);
        if (c.convAlsoAnOutput) expectNear(out.at("conv"), convolved, 1e-4f, where + " conv");
      }
    }
  }
}

// The kernel and stride have separate vertical and horizontal values, and the paddings follow the
// order top, left, bottom, right that the operator's attribute takes.
struct PoolCase {
  const char* what;
  int h, w, c, kh, kw, sh, sw, top, left, bottom, right;
};

TEST(Operators, MaxPool2dMatchesAPlainLoop) {
  const PoolCase cases[] = {
      {"2x2 stride 2", 6, 4, 3, 2, 2, 2, 2, 0, 0, 0, 0},
      {"3x3 stride 2 padded", 7, 7, 2, 3, 3, 2, 2, 1, 1, 1, 1},
      {"1x1 stride 2", 5, 6, 4, 1, 1, 2, 2, 0, 0, 0, 0},
  };
  uint32_t seed = 100;
  for (const PoolCase& c : cases) {
    // For the padded case this gives (7 + 1 + 1 - 3) / 2 + 1 = 4. A 1x1 kernel with stride 2 on 5
    // rows gives (5 - 1) / 2 + 1 = 3, so it just picks rows 0, 2 and 4.
    const int ho = (c.h + c.top + c.bottom - c.kh) / c.sh + 1, wo = (c.w + c.left + c.right - c.kw) / c.sw + 1;
    Values x = randomValues(size_t(c.h * c.w * c.c), seed++);
    SingleOp m({1, c.h, c.w, c.c}, {1, ho, wo, c.c}, Layout::NHWC);
    m.b.op(OpCode::MAX_POOL_2D, {m.x}, {m.y},
           {ModelBuilder::ints("kernel", {c.kh, c.kw}), ModelBuilder::ints("strides", {c.sh, c.sw}),
            ModelBuilder::ints("pads", {c.top, c.left, c.bottom, c.right})});
    // The results are appended in the order row, column, channel, which is the order of the output
    // in memory, so no index has to be worked out.
    Values expected;
    for (int oy = 0; oy < ho; ++oy)
      for (int ox = 0; ox < wo; ++ox)
        for (int ch = 0; ch < c.c; ++ch) {
          // Starting from minus infinity and skipping the padding keeps a window of negative
          // values negative. Starting from 0, or counting padding as zeros, would give 0 there.
          float best = -std::numeric_limits<float>::infinity();
          for (int ky = 0; ky < c.kh; ++ky)
            for (int kx = 0; kx < c.kw; ++kx) {
              const int iy = oy * c.sh + ky - c.top, ix = ox * c.sw + kx - c.left;
              if (iy >= 0 && iy < c.h && ix >= 0 && ix < c.w) best = std::max(best, x[size_t((iy * c.w + ix) * c.c + ch)]);
            }
          expected.push_back(best);
        }
    // A maximum is one of the inputs unchanged, so the comparison allows no tolerance.
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, c.what);
  }
}

TEST(Operators, PreluScalesNegativesPerChannel) {
  const Shape shape = {1, 3, 4, 5};
  // The slopes include a negative one, which turns negative inputs positive, one above 1 and a
  // zero, which acts as a ReLU. Five channels also keep the row from filling a vector of four or
  // eight floats evenly.
  Values x = randomValues(count(shape), 7), alpha = {0.1f, -0.5f, 2.0f, 0.0f, 0.25f};
  SingleOp m(shape, shape, Layout::NHWC);
  m.b.op(OpCode::PRELU, {m.x, m.b.constant("alpha", {5}, alpha)}, {m.y});
  Values expected = x;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] < 0) expected[i] = x[i] * alpha[i % 5];
  expectNear(run(m.b, {{"x", x}})["y"], expected, 1e-6f, "prelu");
}

TEST(Operators, PadAddsZerosWhereTold) {
  struct Case {
    const char* what;
    Shape in;
    // Two numbers per axis, the padding before it and then the one behind it, from the first axis
    // to the last.
    std::vector<int32_t> pads;
  };
  const Case cases[] = {
      {"channels doubled", {1, 3, 2, 4}, {0, 0, 0, 0, 0, 0, 0, 4}},
      {"every side of a 3-d tensor", {2, 3, 4}, {1, 0, 0, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    Shape out = c.in;
    // The shape {2, 3, 4} with pads {1, 0, 0, 2, 3, 1} becomes {3, 5, 8}.
    for (size_t d = 0; d < out.size(); ++d) out[d] += c.pads[2 * d] + c.pads[2 * d + 1];
    Values x = randomValues(count(c.in), 11);
    SingleOp m(c.in, out);
    m.b.op(OpCode::PAD, {m.x}, {m.y}, {ModelBuilder::ints("pads", c.pads)});
    // The output starts as zeros and the loop writes just the places that an input value lands on,
    // so whatever it leaves alone is the padding.
    Values expected(count(out), 0.0f);
    std::vector<int32_t> index(c.in.size(), 0);
    for (size_t i = 0; i < x.size(); ++i) {
      size_t at = 0;
      // One pass splits the flat input index into coordinates, shifts each by its leading pad and
      // builds the flat output index. In the 3-d case i = 17 is (1, 1, 1), which moves to (2, 1,
      // 4), and at goes 2, then 2 * 5 + 1 = 11, then 11 * 8 + 4 = 92.
      for (size_t d = 0, rest = i; d < c.in.size(); ++d) {
        size_t inner = count(Shape(c.in.begin() + long(d) + 1, c.in.end()));
        at = at * size_t(out[d]) + rest / inner + size_t(c.pads[2 * d]);
        rest %= inner;
      }
      expected[at] = x[i];
    }
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, c.what);
  }
}

TEST(Operators, MulByAScalarAndElementwise) {
  const Shape shape = {1, 10, 3};
  Values x = randomValues(count(shape), 21);
  {
    // The constant has a single element, which the operator must spread over the whole shape.
    SingleOp m(shape, shape);
    m.b.op(OpCode::MUL, {m.x, m.b.constant("quarter", {1}, {0.25f})}, {m.y});
    Values expected = x;
    for (float& v : expected) v *= 0.25f;
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, "scalar");
  }
  {
    // The factors reach up to 4 in magnitude, so a good part of the products leaves the range of
    // -1 to 1 and meets the clamp on both sides.
    Values k = randomValues(count(shape), 22, -4.0f, 4.0f);
    SingleOp m(shape, shape);
    m.b.op(OpCode::MUL, {m.x, m.b.constant("k", shape, k)}, {m.y}, {ModelBuilder::floats("clamp", {-1.0f, 1.0f})});
    Values expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) expected[i] = std::min(1.0f, std::max(-1.0f, x[i] * k[i]));
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, "elementwise with clamp");
  }
}

TEST(Operators, AddAndClampBoundTheirResults) {
  const Shape shape = {1, 4, 4, 3};
  // Sums lie between -6 and 6, wide enough to fall below 0 and above 2, so the ReLU of the ADD and
  // both bounds of the CLAMP come into play.
  Values a = randomValues(count(shape), 31, -3, 3), b = randomValues(count(shape), 32, -3, 3);
  ModelBuilder builder;
  uint32_t ta = builder.input("a", shape, Layout::NHWC), tb = builder.input("b", shape, Layout::NHWC);
  uint32_t sum = builder.tensor("sum", shape, TensorKind::ACTIVATION, Layout::NHWC);
  uint32_t clamped = builder.tensor("clamped", shape, TensorKind::ACTIVATION, Layout::NHWC);
  builder.op(OpCode::ADD, {ta, tb}, {sum}, {ModelBuilder::floats("clamp", {0.0f, std::numeric_limits<float>::infinity()})});
  // The CLAMP reads a tensor that is itself a graph output, so it must not write its result over
  // it. The check on "sum" would catch that.
  builder.op(OpCode::CLAMP, {sum}, {clamped}, {ModelBuilder::floats("clamp", {0.5f, 2.0f})});
  builder.output(sum);
  builder.output(clamped);
  auto out = run(builder, {{"a", a}, {"b", b}});
  Values relu(a.size()), bounded(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    relu[i] = std::max(0.0f, a[i] + b[i]);
    // The second bound works on the first result: a sum of -2 becomes 0 in the ADD and then 0.5
    // here.
    bounded[i] = std::min(2.0f, std::max(0.5f, relu[i]));
  }
  expectNear(out["sum"], relu, 0.0f, "add");
  expectNear(out["clamped"], bounded, 0.0f, "clamp");
}

TEST(Operators, SliceTakesStridedWindowsAndCopiesWhole) {
  struct Case {
    const char* what;
    Shape in;
    std::vector<int32_t> begin, end, strides;
  };
  const Case cases[] = {
      {"identity", {1, 1, 1, 12}, {0, 0, 0, 0}, {1, 1, 1, 12}, {1, 1, 1, 1}},
      {"window with strides", {2, 5, 6}, {1, 1, 0}, {2, 5, 6}, {1, 2, 3}},
      {"inner run", {3, 4}, {0, 1}, {3, 3}, {2, 1}},
  };
  for (const Case& c : cases) {
    Shape out;
    // The extent is rounded up, so a started stride still yields an element. In the second case
    // the axes give 1, (5 - 1 + 2 - 1) / 2 = 2 and (6 - 0 + 3 - 1) / 3 = 2. The end index is
    // exclusive.
    for (size_t d = 0; d < c.in.size(); ++d) out.push_back((c.end[d] - c.begin[d] + c.strides[d] - 1) / c.strides[d]);
    Values x = randomValues(count(c.in), 41);
    SingleOp m(c.in, out);
    m.b.op(OpCode::SLICE, {m.x}, {m.y},
           {ModelBuilder::ints("begin", c.begin), ModelBuilder::ints("end", c.end), ModelBuilder::ints("strides", c.strides)});
    Values expected;
    const size_t rank = c.in.size();
    std::vector<int32_t> at(rank, 0);
    for (size_t i = 0; i < count(out); ++i) {
      size_t flat = 0;
      // The coordinates are split by the output shape but joined by the input shape, after scaling
      // by the stride and adding the start. In the second case output element 3 is (0, 1, 1),
      // which reads (1, 3, 3), and flat goes 1, then 1 * 5 + 3 = 8, then 8 * 6 + 3 = 51.
      for (size_t d = 0, rest = i; d < rank; ++d) {
        size_t inner = count(Shape(out.begin() + long(d) + 1, out.end()));
        flat = flat * size_t(c.in[d]) + size_t(c.begin[d]) + (rest / inner) * size_t(c.strides[d]);
        rest %= inner;
      }
      expected.push_back(x[flat]);
    }
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, c.what);
  }
}

TEST(Operators, ConcatJoinsAlongTheStoredAxis) {
  struct Case {
    const char* what;
    std::vector<Shape> parts;
    int axis;
  };
  const Case cases[] = {
      {"channels of feature maps", {{1, 2, 3, 4}, {1, 2, 3, 2}}, 3},
      {"rows of detector heads", {{1, 6, 2}, {1, 3, 2}, {1, 1, 2}}, 1},
      {"first axis", {{2, 3}, {1, 3}}, 0},
  };
  for (const Case& c : cases) {
    Shape out = c.parts[0];
    // The joined axis is cleared and then summed over the parts, 6 + 3 + 1 = 10 for the detector
    // rows. The other extents are taken from the first part and must be the same in the rest.
    out[size_t(c.axis)] = 0;
    for (const Shape& p : c.parts) out[size_t(c.axis)] += p[size_t(c.axis)];
    ModelBuilder b;
    std::vector<uint32_t> inputs;
    std::map<std::string, Values> values;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      std::string name = "part" + std::to_string(i);
      // The order of joining is that of this vector. The map of values serves just to find an
      // input by name.
      inputs.push_back(b.input(name, c.parts[i]));
      values[name] = randomValues(count(c.parts[i]), 50 + uint32_t(i));
    }
    uint32_t y = b.tensor("y", out);
    b.op(OpCode::CONCAT, inputs, {y}, {ModelBuilder::ints("axis", {c.axis})});
    b.output(y);
    // The product of the extents before the axis tells how many times the parts alternate in
    // memory. For axis 0 the shape is empty and the product 1, so the parts simply follow one
    // another.
    const size_t outer = count(Shape(out.begin(), out.begin() + c.axis));
    Values expected;
    for (size_t o = 0; o < outer; ++o)
      for (size_t i = 0; i < c.parts.size(); ++i) {
        const Values& v = values["part" + std::to_string(i)];
        // This is the unbroken run one part adds per round. Joining 4 and 2 channels over 2x3
        // pixels gives 6 rounds, each of 4 values from the first part and 2 from the second.
        const size_t block = v.size() / outer;
        expected.insert(expected.end(), v.begin() + long(o * block), v.begin() + long((o + 1) * block));
      }
    expectNear(run(b, values)["y"], expected, 0.0f, c.what);
  }
}

TEST(Operators, TransposePermutesAxes) {
  struct Case {
    Shape in;
    std::vector<int32_t> perm;
  };
  const Case cases[] = {{{1, 2, 3, 4}, {0, 3, 1, 2}}, {{2, 3, 5}, {2, 0, 1}}, {{4, 6}, {1, 0}}};
  for (const Case& c : cases) {
    Shape out;
    // Output axis d has the extent of input axis perm[d], so {1, 2, 3, 4} with {0, 3, 1, 2}
    // becomes {1, 4, 2, 3}.
    for (int32_t p : c.perm) out.push_back(c.in[size_t(p)]);
    Values x = randomValues(count(c.in), 61);
    SingleOp m(c.in, out);
    m.b.op(OpCode::TRANSPOSE, {m.x}, {m.y}, {ModelBuilder::ints("perm", c.perm)});
    const size_t rank = c.in.size();
    Values expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      std::vector<size_t> idx(rank);
      // The coordinates are peeled off from the last axis to the first. The decrement sits in the
      // condition because d is unsigned and could not go below zero to end the loop.
      for (size_t d = rank, rest = i; d-- > 0;) {
        idx[d] = rest % size_t(c.in[d]);
        rest /= size_t(c.in[d]);
      }
      size_t at = 0;
      // The same permutation that made the shape picks the coordinates. In {2, 3, 5} with {2, 0,
      // 1}, element 22 is (1, 1, 2); the output is {5, 2, 3} and its coordinates are (2, 1, 1), so
      // at goes 2, then 5, then 16.
      for (size_t d = 0; d < rank; ++d) at = at * size_t(out[d]) + idx[size_t(c.perm[d])];
      expected[at] = x[i];
    }
    expectNear(run(m.b, {{"x", x}})["y"], expected, 0.0f, "transpose");
  }
}

TEST(Operators, SoftmaxNormalisesTheLastAxisEvenForLargeValues) {
  // A single column must give exactly the whole weight to its one entry, whatever the value, so
  // even the rows holding 1000 and -1000 expect 1.
  for (int columns : {5, 2, 1}) {
    const Shape shape = {1, 7, columns};
    const size_t n = count(shape);
    Values x = randomValues(n, 71, -20, 20);
    x[0] = 1000.0f;  // would overflow exp without care
    // This sits in the last row while the large value sits in the first, so with more than one
    // column they test a dominating entry and a vanishing one apart.
    x[n - 1] = -1000.0f;
    SingleOp m(shape, shape);
    m.b.op(OpCode::SOFTMAX, {m.x}, {m.y});
    Values expected(n);
    for (size_t r = 0; r < 7; ++r) {
      const float* row = x.data() + r * size_t(columns);
      // Taking off the row's maximum makes the largest exponent 0, so the sum is at least 1 and
      // finite. Without that, exp(1000) would be infinite even in double.
      double top = -1e30, sum = 0;
      for (int c = 0; c < columns; ++c) top = std::max(top, double(row[c]));
      for (int c = 0; c < columns; ++c) sum += std::exp(double(row[c]) - top);
      for (int c = 0; c < columns; ++c) expected[r * size_t(columns) + size_t(c)] = float(std::exp(double(row[c]) - top) / sum);
    }
    expectNear(run(m.b, {{"x", x}})["y"], expected, 1e-6f, "softmax over " + std::to_string(columns));
  }
}

// Views and shared buffers: an intermediate read after later operators have run, a reshape that is
// both read on and returned, and a graph output that is a view of the input.
TEST(Operators, SharedAndAliasedBuffersKeepEveryValue) {
  const Shape shape = {1, 2, 3, 4};
  Values x = randomValues(count(shape), 81);
  ModelBuilder b;
  uint32_t in = b.input("x", shape, Layout::NHWC);
  // The default shape is that of the input; the tensors behind a RESHAPE pass their own, which
  // must hold the same 24 values.
  auto act = [&](const char* name, const Shape& s = {1, 2, 3, 4}) { return b.tensor(name, s, TensorKind::ACTIVATION); };
  uint32_t a = act("a"), twice = act("twice"), c = act("c"), d = act("d"), flat = act("flat", {1, 24}),
           soft = act("soft", {1, 24}), view = act("view", {24});
  // The input is also returned through "view", so this CLAMP must not work in place on the input's
  // buffer.
  b.op(OpCode::CLAMP, {in}, {a}, {ModelBuilder::floats("clamp", {-0.5f, 0.5f})});
  b.op(OpCode::MUL, {a, b.constant("two", {1}, {2.0f})}, {twice});
  b.op(OpCode::ADD, {a, twice}, {c});
  b.op(OpCode::ADD, {c, a}, {d});  // a is still needed here
  // This reshaped tensor is a graph output and is read by the SOFTMAX as well, so the softmax must
  // not write over it either.
  b.op(OpCode::RESHAPE, {d}, {flat});
  b.op(OpCode::SOFTMAX, {flat}, {soft});
  b.op(OpCode::RESHAPE, {in}, {view});
  b.output(flat);
  b.output(soft);
  b.output(view);
  auto out = run(b, {{"x", x}});
  Values expectedFlat(x.size()), expectedSoft(x.size());
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const float av = std::min(0.5f, std::max(-0.5f, x[i]));
    // The additions stand in the graph's order: a + 2a in "c", then a once more in "d". An input
    // of 0.9 is clamped to 0.5 and ends as 2.
    expectedFlat[i] = (av + 2 * av) + av;
    // These values stay within -2 to 2, so the plain exponentials cannot overflow and no maximum
    // needs to be taken off first.
    sum += std::exp(double(expectedFlat[i]));
  }
  for (size_t i = 0; i < x.size(); ++i) expectedSoft[i] = float(std::exp(double(expectedFlat[i])) / sum);
  expectNear(out["flat"], expectedFlat, 1e-6f, "flat");
  expectNear(out["soft"], expectedSoft, 1e-6f, "soft");
  expectNear(out["view"], x, 0.0f, "view");
}

TEST(Operators, LandmarkOperatorsPassTheirShapesAndOptions) {
  const int n = 6;
  Values landmarks = randomValues(size_t(n * 3), 91, 0, 40);
  Values data = randomValues(size_t(10 * 12 * 2), 92);
  Values points = randomValues(size_t(4 * 2), 93, 0, 16);
  ModelBuilder b;
  uint32_t tl = b.input("landmarks", {1, n, 3}), td = b.input("data", {1, 10, 12, 2}, Layout::NHWC),
           tp = b.input("points", {1, 4, 2});
  uint32_t matrix = b.tensor("matrix", {1, 4, 4}), patch = b.tensor("patch", {1, 5, 7, 2}, TensorKind::ACTIVATION, Layout::NHWC),
           moved = b.tensor("moved", {1, 4, 2});
  // The options are written twice, here for the direct calls and below as attributes of the model.
  // The two must be changed together, and the width 7 and height 5 also appear in the shape of
  // "patch".
  fl::TransformMatrixOptions options;
  options.leftRotationIdx = 1;
  options.rightRotationIdx = 4;
  options.targetRotationRadians = 0.3f;
  // The list is out of order and leaves out landmark 4, so an executor that ignored the attribute
  // or took the points from 0 upwards would be likely to give another matrix.
  options.subsetIdxs = {0, 2, 3, 5, 1};
  options.outputWidth = 7;
  options.outputHeight = 5;
  options.scaleX = 1.5f;
  options.scaleY = 1.25f;
  // The matrix is read by both operators below and is an output too, so its buffer has to survive
  // until the run is over.
  b.op(OpCode::LANDMARKS_TO_TRANSFORM_MATRIX, {tl}, {matrix},
       {ModelBuilder::ints("left_rotation_idx", {1}), ModelBuilder::ints("right_rotation_idx", {4}),
        ModelBuilder::floats("target_rotation_radians", {0.3f}), ModelBuilder::ints("subset_idxs", options.subsetIdxs),
        ModelBuilder::ints("output_width", {7}), ModelBuilder::ints("output_height", {5}),
        ModelBuilder::floats("scale_x", {1.5f}), ModelBuilder::floats("scale_y", {1.25f})});
  b.op(OpCode::TRANSFORM_TENSOR_BILINEAR, {td, matrix}, {patch},
       {ModelBuilder::ints("output_height", {5}), ModelBuilder::ints("output_width", {7})});
  b.op(OpCode::TRANSFORM_LANDMARKS, {tp, matrix}, {moved});
  b.output(matrix);
  b.output(patch);
  b.output(moved);
  auto out = run(b, {{"landmarks", landmarks}, {"data", data}, {"points", points}});

  // Room for one 4x4 matrix, a patch of 5 rows by 7 columns by 2 channels, and 4 points of 2
  // coordinates.
  Values m(16), p(size_t(5 * 7 * 2)), q(8);
  // The matrix has to be computed first, since the two calls after it read it, just as the
  // operators in the model do.
  fl::landmarksToTransformMatrix(landmarks.data(), n, options, m.data());
  fl::transformTensorBilinear(data.data(), 10, 12, 2, m.data(), 5, 7, p.data());
  fl::transformLandmarks(points.data(), 4, 2, m.data(), q.data());
  // The expected values come from the library's own functions, so this test checks that shapes,
  // options and buffers are passed on rightly, not the mathematics. Equal arguments should give
  // equal results, hence no tolerance.
  expectNear(out["matrix"], m, 0.0f, "matrix");
  expectNear(out["patch"], p, 0.0f, "patch");
  expectNear(out["moved"], q, 0.0f, "moved");
}

}  // namespace
