// The narrow convolution kernel, compiled once per instruction-set level (see CMakeLists.txt).
// Plain C++ only: anything inline from a library header would be compiled with these flags too.
#include "narrow_conv.h"
#include "panel_pixels.h"

#include <type_traits>

namespace fl {
namespace FL_KERNEL_NAMESPACE {
int32_t narrowConvPanel(int32_t outChannels) { return (outChannels + W - 1) / W * W; }

namespace {

template <int NV, int CT, bool Contiguous>
void run(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  // As many pixels as the registers hold, fewer where each tap addresses them one by one.
  constexpr int P = Contiguous ? (kRegisters >= 32 ? 24 : 12) / NV : (NV == 1 ? 8 : 4);
  const int32_t total = s.outHeight * s.outWidth;
  const float* bias = packed + int64_t(s.kernelHeight) * s.kernelWidth * s.channels * NV * W;
  const float* zeros = bias + NV * W;
  auto block = [&](auto pixels, int32_t q) {
    panelPixels<NV, decltype(pixels)::value, CT, Contiguous, true>(x, packed, bias, zeros, s, q, 0, y);
  };
  int32_t q = 0;
  for (; q + P <= total; q += P) block(std::integral_constant<int, P>(), q);
  for (; P > 4 && q + 4 <= total; q += 4) block(std::integral_constant<int, (P > 4 ? 4 : 1)>(), q);
  if (P > 2 && q + 2 <= total) block(std::integral_constant<int, (P > 2 ? 2 : 1)>(), q), q += 2;
  for (; q < total; ++q) block(std::integral_constant<int, 1>(), q);
}

#if FL_VECTOR_FLOATS >= 8
// A layer into at most eight outputs: 16 lanes hold eight output slots times two
// neighbouring channels (lane 2 * o + i sums the channels 2k + i into output o), so each
// multiply-add does two channels' work where a vector of one channel's outputs would leave half its
// lanes or more empty. The channel pair is one 64-bit broadcast. Every output is the sum of its
// two lanes plus its bias, at either vector width: AVX-512 holds a pixel's 16 lanes in one vector
// and reduces two pixels at a time, AVX2 holds them in two and reduces one, so both give the same bits.
typedef float Slots __attribute__((vector_size(32)));
typedef float UnalignedSlots __attribute__((vector_size(32), aligned(4), may_alias));
typedef double PairVec __attribute__((vector_size(4 * W)));

static inline Vec splatPair(const float* p) {
  double d;
  __builtin_memcpy(&d, p, sizeof d);
#if FL_VECTOR_FLOATS == 16
  return (Vec)PairVec{d, d, d, d, d, d, d, d};
#else
  return (Vec)PairVec{d, d, d, d};
#endif
}

// The even lanes of a and b beside each other, plus the odd ones: each pair of lanes summed.
static inline Vec sumLanePairs(Vec a, Vec b) {
#if FL_VECTOR_FLOATS == 16
  return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30) +
         __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
#else
  return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) +
         __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
#endif
}

// One pixel's eight slots: whole where they end inside the output (the next pixel's overwrite the
// slots past its outputs), else only its outputs.
static inline void storeSlots(float* out, Slots v, int32_t outputs, bool whole) {
  if (whole) {
    *reinterpret_cast<UnalignedSlots*>(out) = v;
  } else {
    for (int32_t k = 0; k < outputs; ++k) out[k] = v[k];
  }
}

// How a block addresses its pixels' rows: constant offsets from one pointer (a 1x1 layer at stride
// 1), one pixel repeated (a map smaller than a reduced vector's pixels), or per tap and pixel.
enum class Rows { CONTIGUOUS, REPEATED, WINDOWED };

// P pixels from q0 on. Ends: the block holds pixels whose eight slots would run past the output
// (a store of a pixel's outputs alone is a library call, across which no register survives).
template <int P, int C, Rows R, bool Ends>
inline void pairedPixels(const float* x, const float* paired, const float* bias, const float* zeros,
                         const NarrowConvShape& s, int32_t q0, float* y) {
  constexpr int NV = 16 / W;
  constexpr int G = W / 8;  // pixels per reduced vector
  static_assert(P * NV + NV + 1 <= kRegisters, "blocking exceeds the registers");
  static_assert(P % G == 0, "pixels are reduced two at a time at AVX-512");
  Vec acc[P][NV];
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p)
#pragma GCC unroll 2
    for (int j = 0; j < NV; ++j) acc[p][j] = Vec{};
  int32_t oy[P], ox[P];
  if (R == Rows::WINDOWED) {
#pragma GCC unroll 32
    for (int p = 0; p < P; ++p) oy[p] = (q0 + p) / s.outWidth, ox[p] = (q0 + p) % s.outWidth;
  }
  const int32_t taps = R == Rows::WINDOWED ? s.kernelHeight * s.kernelWidth : 1;
#pragma GCC unroll 1
  for (int32_t t = 0; t < taps; ++t) {
    const float* wt = paired + int64_t(t) * C * 8;
    const float* base = x + int64_t(q0) * C;
    const float* row[P];
    if (R == Rows::WINDOWED) windowRows<P>(x, zeros, s, oy, ox, t, C, row);
#pragma GCC unroll 4
    for (int c = 0; c < C; c += 2) {
      Vec wv[NV];
#pragma GCC unroll 2
      for (int j = 0; j < NV; ++j) wv[j] = load(wt + c * 8 + W * j);
#pragma GCC unroll 32
      for (int p = 0; p < P; ++p) {
        const float* r = R == Rows::WINDOWED ? row[p] : base + (R == Rows::REPEATED ? 0 : p * C);
        const Vec v = splatPair(r + c);
#pragma GCC unroll 2
        for (int j = 0; j < NV; ++j) acc[p][j] += v * wv[j];
      }
    }
  }
  const Vec lo = splat(s.outMin), hi = splat(s.outMax), b = load(bias);
  const int32_t n = s.outChannels;
  const int64_t end = int64_t(s.outHeight) * s.outWidth * n;
#pragma GCC unroll 16
  for (int p = 0; p < P; p += G) {
#if FL_VECTOR_FLOATS == 16
    const Vec r = clamp(sumLanePairs(acc[p][0], acc[p + 1][0]) + b, lo, hi);
    const Slots halves[2] = {__builtin_shufflevector(r, r, 0, 1, 2, 3, 4, 5, 6, 7),
                             __builtin_shufflevector(r, r, 8, 9, 10, 11, 12, 13, 14, 15)};
#else
    const Vec r = clamp(sumLanePairs(acc[p][0], acc[p][1]) + b, lo, hi);
    const Slots halves[1] = {r};
#endif
#pragma GCC unroll 2
    for (int k = 0; k < G; ++k) {
      const int64_t at = int64_t(q0 + (R == Rows::REPEATED ? 0 : p + k)) * n;
      if (Ends && at >= end) return;  // the second pixel of a windowed map of one
      storeSlots(y + at, halves[k], n, !Ends || at + 8 <= end);
    }
  }
}

// Blocks of P pixels, then of Q; the last block moved back to end with the map (its overlap
// computed again to the same bits; each pixel's slots past its outputs overwritten by the next).
// Fewer pixels where each tap addresses them one by one.
template <int C, Rows R>
void runPaired(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  constexpr bool windowed = R == Rows::WINDOWED;
  constexpr int P = W == 16 ? (windowed ? 8 : 20) : (windowed ? 4 : 6), Q = W == 16 ? (windowed ? 4 : 8) : 2;
  constexpr Rows Tail = windowed ? Rows::WINDOWED : Rows::REPEATED;
  const int32_t panel = narrowConvPanel(s.outChannels);
  const int64_t taps = int64_t(s.kernelHeight) * s.kernelWidth;
  const float* zeros = packed + taps * C * panel + panel;
  const float* paired = zeros + C;
  const float* bias = paired + taps * C * 8;
  const int32_t total = s.outHeight * s.outWidth;
  int32_t q = 0;
  for (; q + P + 8 <= total; q += P) pairedPixels<P, C, R, false>(x, paired, bias, zeros, s, q, y);
  for (; q + P <= total; q += P) pairedPixels<P, C, R, true>(x, paired, bias, zeros, s, q, y);
  for (; q + Q <= total; q += Q) pairedPixels<Q, C, R, true>(x, paired, bias, zeros, s, q, y);
  if (q == total) return;
  if (total >= Q) return pairedPixels<Q, C, R, true>(x, paired, bias, zeros, s, total - Q, y);
  for (; q + 2 <= total; q += 2) pairedPixels<2, C, R, true>(x, paired, bias, zeros, s, q, y);
  if (q == total) return;
  if (total >= 2) return pairedPixels<2, C, R, true>(x, paired, bias, zeros, s, total - 2, y);
  pairedPixels<2, C, Tail, true>(x, paired, bias, zeros, s, 0, y);
}
#endif

template <int NV, int C>
void dispatch(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  const bool contiguous = s.kernelHeight == 1 && s.kernelWidth == 1 && s.strideY == 1 && s.strideX == 1 &&
                          s.padTop == 0 && s.padLeft == 0 && s.outHeight == s.height && s.outWidth == s.width;
#if FL_VECTOR_FLOATS >= 8
  if (s.outChannels <= kNarrowPairedOutputs)
    return contiguous ? runPaired<C, Rows::CONTIGUOUS>(x, packed, s, y) : runPaired<C, Rows::WINDOWED>(x, packed, s, y);
#endif
  if (contiguous)
    run<NV, C, true>(x, packed, s, y);
  else
    run<NV, 0, false>(x, packed, s, y);
}

}  // namespace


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
