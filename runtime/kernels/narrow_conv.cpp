// The narrow convolution kernel, compiled once per instruction-set level (see CMakeLists.txt).
// Plain C++ only: anything inline from a library header would be compiled with these flags too.
#include "narrow_conv.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// P output pixels at a time, each NV vectors of outputs: the P x NV sums are independent chains
// (enough of them to hide the multiply-add latency) beside the NV weight vectors and a broadcast.
// Contiguous: a 1x1 layer at stride 1 without padding, whose P pixels are P neighbouring rows of CT
// floats, addressed as constant offsets from one pointer. CT is the channel count when fixed at
// compile time, 0 to read it from the shape (the other layers, whose taps go through pointers).
template <int NV, int P, int CT, bool Contiguous>
inline void pixels(const float* x, const float* packed, const NarrowConvShape& s, int32_t q0, float* y) {
  static_assert(P * NV + NV + 1 <= kRegisters, "blocking exceeds the registers");
  static_assert(CT > 0 || !Contiguous, "the contiguous path has its channel count fixed");
  constexpr int panel = NV * W;
  const int32_t C = CT ? CT : s.channels;
  const int32_t taps = s.kernelHeight * s.kernelWidth;
  const float* bias = packed + int64_t(taps) * C * panel;
  const float* zeros = bias + panel;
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
    const float* wt = packed + int64_t(t) * C * panel;
    const float* base = x + int64_t(q0) * C;
    const float* row[P];
    if (!Contiguous) {
      const int32_t ky = t / s.kernelWidth, kx = t % s.kernelWidth;
#pragma GCC unroll 32
      for (int p = 0; p < P; ++p) {
        const int32_t iy = oy[p] * s.strideY + ky * s.dilationY - s.padTop;
        const int32_t ix = ox[p] * s.strideX + kx * s.dilationX - s.padLeft;
        row[p] = iy < 0 || iy >= s.height || ix < 0 || ix >= s.width ? zeros : x + (int64_t(iy) * s.width + ix) * C;
      }
    }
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
    float* out = y + int64_t(q0 + p) * n;
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) {
      const Vec v = clamp(acc[p][j], lo, hi);
      // Lanes past this pixel's outputs land on the next pixels' (stored after it): a whole vector
      // is stored wherever it ends inside the output.
      if (W * (j + 1) <= n || int64_t(q0 + p) * n + W * (j + 1) <= int64_t(total) * n) {
        store(out + W * j, v);
      } else {
        for (int k = W * j; k < n; ++k) out[k] = v[k - W * j];
      }
    }
  }
}

template <int NV, int CT, bool Contiguous>
void run(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  // As many pixels as the registers hold, fewer where each tap addresses them one by one.
  constexpr int P = Contiguous ? (kRegisters >= 32 ? 24 : 12) / NV : (NV == 1 ? 8 : 4);
  const int32_t total = s.outHeight * s.outWidth;
  int32_t q = 0;
  for (; q + P <= total; q += P) pixels<NV, P, CT, Contiguous>(x, packed, s, q, y);
  for (; P > 4 && q + 4 <= total; q += 4) pixels<NV, (P > 4 ? 4 : 1), CT, Contiguous>(x, packed, s, q, y);
  if (P > 2 && q + 2 <= total) pixels<NV, (P > 2 ? 2 : 1), CT, Contiguous>(x, packed, s, q, y), q += 2;
  for (; q < total; ++q) pixels<NV, 1, CT, Contiguous>(x, packed, s, q, y);
}

template <int NV, int C>
void dispatch(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  const bool contiguous = s.kernelHeight == 1 && s.kernelWidth == 1 && s.strideY == 1 && s.strideX == 1 &&
                          s.padTop == 0 && s.padLeft == 0 && s.outHeight == s.height && s.outWidth == s.width;
  if (contiguous)
    run<NV, C, true>(x, packed, s, y);
  else
    run<NV, 0, false>(x, packed, s, y);
}

}  // namespace

int32_t narrowConvPanel(int32_t outChannels) { return (outChannels + W - 1) / W * W; }

bool narrowConv(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  const int32_t vectors = (s.outChannels + W - 1) / W;
#define FL_CASE(nv, c)                             \
  if (vectors == nv && s.channels == c) {          \
    dispatch<nv, c>(x, packed, s, y);              \
    return true;                                   \
  }
  FL_CASE(1, 64) FL_CASE(1, 128) FL_CASE(1, 256) FL_CASE(2, 64) FL_CASE(2, 128) FL_CASE(2, 256)
#undef FL_CASE
  return false;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
