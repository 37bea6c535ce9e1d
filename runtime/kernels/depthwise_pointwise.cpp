// The fused depthwise + 1x1 kernel, compiled once per instruction-set level (CMakeLists.txt defines
// FL_KERNEL_NAMESPACE, the vector width and the compiler flags). Channel counts are multiples of 16.
// Only plain C++ here: anything inline from a library header would be compiled with these flags too.
#include "depthwise_pointwise.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// P neighbouring output pixels at a time: their multiply-add chains are independent, which hides
// the latency of each. Inside the map (Edge false) no tap needs a bounds check. The depthwise
// sums are taken DB channel vectors at a time and the 1x1 sums G output vectors at a time, so that
// the accumulators, the weights in use and one broadcast fit the level's registers; every sum is
// still taken in the same order, so the blocking does not change a bit of the result.
// S is the stride when known at compile time (1 or 2: the pixel addresses become constant offsets
// instead of a multiplication each), 0 to read it from the shape.
template <int CB, int OB, int P, int DB, int G, int S, bool Edge>
inline void pixels(const float* x, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s, int oy,
                   int ox, float* y) {
  static_assert(CB % DB == 0 && OB % G == 0, "blocks must divide the channels");
  static_assert(P * DB + DB <= kRegisters && P * G + G + 1 <= kRegisters, "blocking exceeds the registers");
  constexpr int C = W * CB, CO = W * OB;
  const int stride = S ? S : s.stride;
  const int iy0 = oy * stride - s.padTop;
  const int ix0 = ox * stride - s.padLeft;
  // Aligned to the vector size: a vector stored across two cache lines is split, and the
  // broadcasts that read it back then wait for both halves.
  alignas(4 * W) float lane[P][C];
#pragma GCC unroll 1
  for (int b0 = 0; b0 < CB; b0 += DB) {
    Vec d[P][DB];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int b = 0; b < DB; ++b) d[p][b] = load(w.depthwiseBias + W * (b0 + b));
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky) {
      const int iy = iy0 + ky;
      if (Edge && (iy < 0 || iy >= s.height)) continue;
      const float* row = x + (int64_t(iy) * s.width + ix0) * C + W * b0;
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx) {
        const float* tap = w.depthwise + (ky * 3 + kx) * C + W * b0;
        Vec t[DB];
#pragma GCC unroll 16
        for (int b = 0; b < DB; ++b) t[b] = load(tap + W * b);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
          if (Edge) {
            const int ix = ix0 + p * stride + kx;
            if (ix < 0 || ix >= s.width) continue;
          }
          const float* px = row + (p * stride + kx) * C;
#pragma GCC unroll 16
          for (int b = 0; b < DB; ++b) d[p][b] += load(px + W * b) * t[b];
        }
      }
    }
    const Vec dwLo = splat(s.depthwiseMin), dwHi = splat(s.depthwiseMax);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int b = 0; b < DB; ++b) store(lane[p] + W * (b0 + b), clamp(d[p][b], dwLo, dwHi));
  }
#pragma GCC unroll 1
  for (int o0 = 0; o0 < OB; o0 += G) {
    Vec acc[P][G];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int o = 0; o < G; ++o) acc[p][o] = load(w.pointwiseBias + W * (o0 + o));
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const float* wr = w.pointwise + c * CO + W * o0;
      Vec wv[G];
#pragma GCC unroll 16
      for (int o = 0; o < G; ++o) wv[o] = load(wr + W * o);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const Vec v = splat(lane[p][c]);
#pragma GCC unroll 16
        for (int o = 0; o < G; ++o) acc[p][o] += v * wv[o];
      }
    }
    const Vec pwLo = splat(s.pointwiseMin), pwHi = splat(s.pointwiseMax);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      float* out = y + (int64_t(oy) * s.outWidth + ox + p) * CO + W * o0;
#pragma GCC unroll 16
      for (int o = 0; o < G; ++o) store(out + W * o, clamp(acc[p][o], pwLo, pwHi));
    }
  }
}

// The blocking per level and channel count: pixels at a time, depthwise vectors at a time and
// output vectors at a time (see pixels()).
template <int CB, int OB>
struct Blocking {
  // 32 registers: all channels at once, as many pixels as fit.
  static constexpr bool wide = kRegisters >= 32;
  static constexpr int P = wide ? (OB > 2 ? (CB > 1 ? 3 : 4) : 8) : 6;
  static constexpr int DB = wide ? CB : (CB % 2 == 0 ? 2 : 1);
  static constexpr int G = wide ? OB : (OB % 2 == 0 ? 2 : 1);
  // A single pixel at the edges, with the output split the same way.
  static constexpr int EdgeDB = wide ? CB : DB;
  static constexpr int EdgeG = wide ? OB : (OB % 4 == 0 ? 4 : G);
};

template <int CB, int OB, int S>
void kernel(const float* x, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s, float* y) {
  using B = Blocking<CB, OB>;
  constexpr int P = B::P;
  // Output rows and columns whose taps all fall inside the input.
  auto firstInside = [&](int pad) { return (pad + s.stride - 1) / s.stride; };
  auto endInside = [&](int size, int pad, int out) {
    // Last o with o*stride - pad + 2 <= size - 1, plus one; none when the map is narrower than a window
    // (division truncates towards zero, which would let -1 / 2 + 1 count one).
    const int end = size - 3 + pad < 0 ? 0 : (size - 3 + pad) / s.stride + 1;
    return end < out ? end : out;
  };
  auto edge = [&](int oy, int ox) { pixels<CB, OB, 1, B::EdgeDB, B::EdgeG, S, true>(x, w, s, oy, ox, y); };
  const int rowBegin = firstInside(s.padTop), rowEnd = endInside(s.height, s.padTop, s.outHeight);
  const int colBegin = firstInside(s.padLeft), colEnd = endInside(s.width, s.padLeft, s.outWidth);
  for (int oy = 0; oy < s.outHeight; ++oy) {
    if (oy < rowBegin || oy >= rowEnd) {
      for (int ox = 0; ox < s.outWidth; ++ox) edge(oy, ox);
      continue;
    }
    int ox = 0;
    for (; ox < colBegin; ++ox) edge(oy, ox);
    for (; ox + P <= colEnd; ox += P) pixels<CB, OB, P, B::DB, B::G, S, false>(x, w, s, oy, ox, y);
    // The rest of the inside in smaller blocks: a pixel on its own is one chain of dependent
    // multiply-adds and takes several times as long per pixel as a block.
    if (P > 4 && ox + 4 <= colEnd) pixels<CB, OB, (P > 4 ? 4 : 1), B::DB, B::G, S, false>(x, w, s, oy, ox, y), ox += 4;
    if (P > 2 && ox + 2 <= colEnd) pixels<CB, OB, (P > 2 ? 2 : 1), B::DB, B::G, S, false>(x, w, s, oy, ox, y), ox += 2;
    for (; ox < s.outWidth; ++ox) edge(oy, ox);
  }
}

}  // namespace

bool depthwisePointwise(const float* x, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s, float* y) {
  constexpr int K = 16 / W;  // vectors per 16 channels
#define FL_CASE(c16, o16)                                      \
  if (s.channels == 16 * c16 && s.outChannels == 16 * o16) {   \
    if (s.stride == 1)                                         \
      kernel<K * c16, K * o16, 1>(x, w, s, y);                 \
    else if (s.stride == 2)                                    \
      kernel<K * c16, K * o16, 2>(x, w, s, y);                 \
    else                                                       \
      kernel<K * c16, K * o16, 0>(x, w, s, y);                 \
    return true;                                               \
  }
  FL_CASE(1, 1) FL_CASE(1, 2) FL_CASE(1, 4) FL_CASE(2, 1) FL_CASE(2, 2) FL_CASE(2, 4)
#undef FL_CASE
  return false;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
