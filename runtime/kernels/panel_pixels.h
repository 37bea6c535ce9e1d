// The inner block of the kernels that compute a layer without groups a panel of outputs at a time
// (narrow_conv.cpp, dense_conv.cpp). Included only by level-compiled files (it uses the level's
// vector type); plain C++ only.
#pragma once

#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {

// The rows of P output pixels (at oy, ox) that tap t of the window reads: `zeros` (a row of C
// zeros) for those outside the map.
template <int P, typename Shape>
inline void windowRows(const float* x, const float* zeros, const Shape& s, const int32_t* oy, const int32_t* ox,
                       int32_t t, int32_t C, const float** row) {
  const int32_t ky = t / s.kernelWidth, kx = t % s.kernelWidth;
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p) {
    const int32_t iy = oy[p] * s.strideY + ky * s.dilationY - s.padTop;
    const int32_t ix = ox[p] * s.strideX + kx * s.dilationX - s.padLeft;
    row[p] = iy < 0 || iy >= s.height || ix < 0 || ix >= s.width ? zeros : x + (int64_t(iy) * s.width + ix) * C;
  }
}

// P output pixels from q0 on, each NV vectors of outputs from `firstOutput` on: the P x NV sums are
// independent chains (enough of them to hide the multiply-add latency) beside the NV weight vectors
// and a broadcast. `wp`: the panel's weights [taps][channels][NV * W]; `bias`: its NV vectors;
// `zeros`: a row of channels zeros, read for the taps outside the map. Contiguous: a 1x1 layer at
// stride 1 without padding, whose P pixels are P neighbouring rows of CT floats, addressed as
// constant offsets from one pointer. CT is the channel count when fixed at compile time, 0 to read
// it from the shape. OnePanel: the panel holds every output of a pixel, so a vector that runs past
// them may be stored whole while it ends inside the output (the next pixels overwrite the rest).
template <int NV, int P, int CT, bool Contiguous, bool OnePanel, typename Shape>
inline void panelPixels(const float* x, const float* wp, const float* bias, const float* zeros, const Shape& s,
                        int32_t q0, int32_t firstOutput, float* y) {
  static_assert(P * NV + NV + 1 <= kRegisters, "blocking exceeds the registers");
  static_assert(CT > 0 || !Contiguous, "the contiguous path has its channel count fixed");
  constexpr int panel = NV * W;
  const int32_t C = CT ? CT : s.channels;
  const int32_t taps = s.kernelHeight * s.kernelWidth;
  Vec acc[P][NV];
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) acc[p][j] = load(bias + W * j);
  int32_t oy[P], ox[P];
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p) oy[p] = (q0 + p) / s.outWidth, ox[p] = (q0 + p) % s.outWidth;
#pragma GCC unroll 1
  for (int32_t t = 0; t < taps; ++t) {
    const float* wt = wp + int64_t(t) * C * panel;
    const float* base = x + int64_t(q0) * C;
    const float* row[P];
    if (!Contiguous) windowRows<P>(x, zeros, s, oy, ox, t, C, row);
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      Vec wv[NV];
#pragma GCC unroll 4
      for (int j = 0; j < NV; ++j) wv[j] = load(wt + c * panel + W * j);
#pragma GCC unroll 32
      for (int p = 0; p < P; ++p) {
        const Vec v = splat(Contiguous ? base[p * C + c] : row[p][c]);
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) acc[p][j] += v * wv[j];
      }
    }
  }
  const Vec lo = splat(s.outMin), hi = splat(s.outMax);
  const int32_t n = s.outChannels, total = s.outHeight * s.outWidth;
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p) {
    float* out = y + int64_t(q0 + p) * n + firstOutput;
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) {
      const Vec v = clamp(acc[p][j], lo, hi);
      if (firstOutput + W * (j + 1) <= n || (OnePanel && int64_t(q0 + p) * n + W * (j + 1) <= int64_t(total) * n)) {
        store(out + W * j, v);
      } else {
        for (int k = W * j; k < n - firstOutput; ++k) out[k] = v[k - W * j];
      }
    }
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
