// The half-precision dense kernel, compiled once per instruction-set level (see CMakeLists.txt).
// Each output's sum is taken in the same order at every level, so the levels give the same bits.
#include "dense_half.h"
#include "half_widening.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// Vectors of outputs per panel: as many independent sums as hide the multiply-add latency, with
// the broadcast input and the converted weights beside them in the registers.
constexpr int kPanelVectors = 8;

}  // namespace

int32_t denseHalfPanel() { return kPanelVectors * W; }

void denseHalf(const float* x, const uint16_t* weights, const float* bias, const DenseHalfShape& s, float* y) {
  constexpr int panel = kPanelVectors * W;
  const Vec lo = splat(s.lo), hi = splat(s.hi);
  for (int32_t o = 0; o < s.outputs; o += panel) {
    const uint16_t* w = weights + int64_t(o) * s.inputs;
    Vec acc[kPanelVectors];
    for (int g = 0; g < kPanelVectors; ++g) acc[g] = load(bias + o + g * W);
#pragma GCC unroll 2
    for (int32_t i = 0; i < s.inputs; ++i, w += panel) {
      const Vec v = splat(x[i]);
#pragma GCC unroll 8
      for (int g = 0; g < kPanelVectors; ++g) acc[g] += v * widen(w + g * W);
    }
    if (o + panel <= s.outputs) {
      for (int g = 0; g < kPanelVectors; ++g) store(y + o + g * W, clamp(acc[g], lo, hi));
    } else {
      // The last panel's outputs past the layer's end exist only here.
      float rest[panel];
      for (int g = 0; g < kPanelVectors; ++g) store(rest + g * W, clamp(acc[g], lo, hi));
      for (int32_t k = 0; o + k < s.outputs; ++k) y[o + k] = rest[k];
    }
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
