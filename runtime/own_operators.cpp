// The operators with more than one way to run: each is prepared by the first kernel of its list in
// the session's table (step_kernels.cpp) that takes it. Here are those lists' own entries beside
// the hand kernels and XNNPACK: the general and the dense convolutions, and the other operators in
// plain C++ over contiguous channels.
#include <algorithm>
#include <cstring>

#include "dense_conv.h"
#include "general_conv.h"
#include "kernel_table.h"
#include "operators.h"
#include "packed_weights_step.h"
#include "step_kernels.h"

namespace fl {
namespace {

// Inputs and outputs of a step are distinct tensors (a view is never written by the step that
// reads its source), so the loops below may be vectorised over them.
// XNNPACK's limit on the rank of a padded tensor, kept so that both paths accept the same models.
constexpr size_t kMaxPadRank = 6;

// Weights as generalConvWeights lays them out.
using GeneralConvStep = PackedWeightsStep<decltype(LevelKernels::generalConv), GeneralConvShape>;
// Weights in panels of the level's width.
using DenseConvStep = PackedWeightsStep<decltype(LevelKernels::denseConv), DenseConvShape>;

// The clamp of an elementwise step; MUL also keeps whether its second input is one factor.
struct ClampStep {
  float lo, hi;
  bool scalar = false;
};

// A max-pool's window, strides and top and left pads; a 1x1 window keeps its strides only.
struct PoolStep {
  int64_t kh, kw, sh, sw, top, left;
};

// The zeros before each axis.
using PadStep = std::vector<int64_t>;

float clampTo(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

bool runAdd(Step& step) {
  const float* __restrict a = step.inputs[0]->data();
  const float* __restrict b = step.inputs[1]->data();
  float* __restrict y = step.outputs[0]->data();
  const ClampStep& clamp = step.state<ClampStep>();
  const float lo = clamp.lo, hi = clamp.hi;
  const int64_t count = step.outputs[0]->elementCount();
  for (int64_t i = 0; i < count; ++i) y[i] = clampTo(a[i] + b[i], lo, hi);
  return true;
}

bool runMul(Step& step) {
  const float* __restrict a = step.inputs[0]->data();
  const float* __restrict b = step.inputs[1]->data();
  float* __restrict y = step.outputs[0]->data();
  const ClampStep& clamp = step.state<ClampStep>();
  const float lo = clamp.lo, hi = clamp.hi;
  const int64_t count = step.outputs[0]->elementCount();
  if (clamp.scalar) {
    const float factor = b[0];
    for (int64_t i = 0; i < count; ++i) y[i] = clampTo(a[i] * factor, lo, hi);
  } else {
    for (int64_t i = 0; i < count; ++i) y[i] = clampTo(a[i] * b[i], lo, hi);
  }
  return true;
}

bool runClamp(Step& step) {
  const float* __restrict x = step.inputs[0]->data();
  float* __restrict y = step.outputs[0]->data();
  const ClampStep& clamp = step.state<ClampStep>();
  const float lo = clamp.lo, hi = clamp.hi;
  const int64_t count = step.outputs[0]->elementCount();
  for (int64_t i = 0; i < count; ++i) y[i] = clampTo(x[i], lo, hi);
  return true;
}

bool runPrelu(Step& step) {
  const float* __restrict x = step.inputs[0]->data();
  const float* __restrict alpha = step.inputs[1]->data();
  float* __restrict y = step.outputs[0]->data();
  const int64_t channels = step.inputs[0]->storedShape().back();
  const int64_t pixels = step.inputs[0]->elementCount() / channels;
  for (int64_t p = 0; p < pixels; ++p, x += channels, y += channels)
    for (int64_t c = 0; c < channels; ++c) {
      // Both values first, then a select: a product taken only on one side would stop the loop
      // from being vectorised.
      const float v = x[c], scaled = v * alpha[c];
      y[c] = v < 0.0f ? scaled : v;
    }
  return true;
}

bool runMaxPool(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const PoolStep& pool = step.state<PoolStep>();
  const int64_t kh = pool.kh, kw = pool.kw, sh = pool.sh, sw = pool.sw, top = pool.top, left = pool.left, c = xs[3];
  const float* x = step.inputs[0]->data();
  float* y = step.outputs[0]->data();
  for (int64_t n = 0; n < ys[0]; ++n)
    for (int64_t oy = 0; oy < ys[1]; ++oy)
      for (int64_t ox = 0; ox < ys[2]; ++ox) {
        float* out = y + ((n * ys[1] + oy) * ys[2] + ox) * c;
        std::fill(out, out + c, -std::numeric_limits<float>::infinity());
        for (int64_t ky = 0; ky < kh; ++ky) {
          const int64_t iy = oy * sh - top + ky;
          if (iy < 0 || iy >= xs[1]) continue;
          for (int64_t kx = 0; kx < kw; ++kx) {
            const int64_t ix = ox * sw - left + kx;
            if (ix < 0 || ix >= xs[2]) continue;
            const float* in = x + ((n * xs[1] + iy) * xs[2] + ix) * c;
            for (int64_t ch = 0; ch < c; ++ch) out[ch] = in[ch] > out[ch] ? in[ch] : out[ch];
          }
        }
      }
  return true;
}

// A 1x1 window is a strided pick.
bool runPick(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const int64_t sh = step.state<PoolStep>().sh, sw = step.state<PoolStep>().sw, c = xs[3];
  const float* x = step.inputs[0]->data();
  float* y = step.outputs[0]->data();
  for (int64_t n = 0; n < ys[0]; ++n)
    for (int64_t i = 0; i < ys[1]; ++i)
      for (int64_t j = 0; j < ys[2]; ++j) {
        const float* from = x + ((n * xs[1] + i * sh) * xs[2] + j * sw) * c;
        std::copy(from, from + c, y + ((n * ys[1] + i) * ys[2] + j) * c);
      }
  return true;
}

// Zeros, then each row of the input's last axis copied to its place.
bool runPad(Step& step) {
  const PadStep& before = step.state<PadStep>();
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const float* x = step.inputs[0]->data();
  float* y = step.outputs[0]->data();
  std::memset(y, 0, size_t(step.outputs[0]->elementCount()) * sizeof(float));
  const size_t rank = xs.size();
  if (rank == 0) {
    y[0] = x[0];
    return true;
  }
  const int64_t rowLength = xs[rank - 1];
  int64_t index[kMaxPadRank] = {};
  const int64_t rows = rowLength == 0 ? 0 : step.inputs[0]->elementCount() / rowLength;
  for (int64_t row = 0; row < rows; ++row) {
    int64_t offset = 0;
    for (size_t d = 0; d + 1 < rank; ++d) offset = offset * ys[d] + index[d] + before[d];
    offset = offset * ys[rank - 1] + before[rank - 1];
    std::copy(x + row * rowLength, x + (row + 1) * rowLength, y + offset);
    for (size_t d = rank - 1; d-- > 0;) {
      if (++index[d] < xs[d]) break;
      index[d] = 0;
    }
  }
  return true;
}

}  // namespace

Prepared prepareDenseConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  if (step.inputs[0]->storedShape()[0] != 1 || p.groups != 1 || !denseConvSupported(step.isa))
    return Prepared::DECLINED;
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  DenseConvStep& s = step.keep(DenseConvStep{levelKernels(step.isa).denseConv, {}, {}});
  s.shape = {xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], ws[1], ws[2], p.sh, p.sw, p.dh, p.dw, p.top, p.left, lo, hi};
  s.weights =
      denseConvWeights(step.inputs[1]->data(), b ? b->data() : nullptr, s.shape, denseConvPanel(step.isa, ys[3]));
  step.run = DenseConvStep::run;
  step.handKernel = "dense";
  return Prepared::READY;
}

Prepared prepareGeneralConv(Step& step, const Conv2dParams& p, float lo, float hi) {
  const auto& xs = step.inputs[0]->storedShape();
  const auto& ws = step.inputs[1]->storedShape();
  const auto& ys = step.outputs[0]->storedShape();
  const Tensor* b = step.inputs.size() > 2 ? step.inputs[2] : nullptr;
  GeneralConvStep& s = step.keep(GeneralConvStep{levelKernels(step.isa).generalConv, {}, {}});
  s.shape = {xs[0], xs[1], xs[2], xs[3], ys[1], ys[2], ys[3], ws[1], ws[2], p.sh,
             p.sw,  p.dh,  p.dw,  p.top, p.left, p.groups, lo, hi};
  s.weights = generalConvWeights(step.inputs[1]->data(), b ? b->data() : nullptr, s.shape);
  step.run = GeneralConvStep::run;
  return Prepared::READY;
}

Prepared prepareOwnAdd(Step& step, float lo, float hi) {
  step.keep(ClampStep{lo, hi});
  step.run = runAdd;
  return Prepared::READY;
}

Prepared prepareOwnMul(Step& step, float lo, float hi) {
  const bool scalar =
      step.inputs[1]->elementCount() == 1 && step.inputs[1]->storedShape() != step.inputs[0]->storedShape();
  step.keep(ClampStep{lo, hi, scalar});
  step.run = runMul;
  return Prepared::READY;
}

Prepared prepareOwnClamp(Step& step, float lo, float hi) {
  step.keep(ClampStep{lo, hi});
  step.run = runClamp;
  return Prepared::READY;
}

Prepared prepareOwnPrelu(Step& step) {
  step.run = runPrelu;
  return Prepared::READY;
}

Prepared preparePick(Step& step, const PoolParams& p) {
  if (p.kh != 1 || p.kw != 1) return Prepared::DECLINED;
  step.keep(PoolStep{1, 1, p.sh, p.sw, 0, 0});
  step.run = runPick;
  return Prepared::READY;
}

Prepared prepareOwnMaxPool2d(Step& step, const PoolParams& p) {
  step.keep(PoolStep{p.kh, p.kw, p.sh, p.sw, p.top, p.left});
  step.run = runMaxPool;
  return Prepared::READY;
}

Prepared prepareOwnPad(Step& step, const std::vector<int32_t>& pads) {
  const size_t rank = step.inputs[0]->storedShape().size();
  if (rank > kMaxPadRank) return Prepared::FAILED;
  PadStep& before = step.keep(PadStep(rank, 0));
  for (size_t d = 0; d < rank; ++d) before[d] = pads[2 * d];
  step.run = runPad;
  return Prepared::READY;
}

bool prepareConv2d(Step& step) {
  Conv2dParams p{};
  float lo, hi;
  convParams(*step.op, p);
  clampRange(*step.op, lo, hi);
  return prepareWithFirst(step.kernels->conv2d, step, p, lo, hi);
}

bool prepareAdd(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  return prepareWithFirst(step.kernels->add, step, lo, hi);
}

bool prepareMul(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  return prepareWithFirst(step.kernels->mul, step, lo, hi);
}

bool prepareClamp(Step& step) {
  float lo, hi;
  clampRange(*step.op, lo, hi);
  return prepareWithFirst(step.kernels->clamp, step, lo, hi);
}

bool preparePrelu(Step& step) { return prepareWithFirst(step.kernels->prelu, step); }

bool prepareMaxPool2d(Step& step) {
  PoolParams p{};
  poolParams(*step.op, p);
  return prepareWithFirst(step.kernels->maxPool2d, step, p);
}

bool preparePad(Step& step) {
  const size_t rank = step.inputs[0]->storedShape().size();
  const std::vector<int32_t> pads = intsOr(*step.op, "pads", std::vector<int32_t>(2 * rank, 0));
  return prepareWithFirst(step.kernels->pad, step, pads);
}

}  // namespace fl
