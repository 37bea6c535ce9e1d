// The image convolution kernel, compiled once per instruction-set level (see CMakeLists.txt).
#include "image_conv.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// P output pixels at a time, each a chain of 9 * CIN multiply-adds per output vector, G output
// vectors at a time (the accumulators, the weights in use and one broadcast fit the registers;
// the input, a few channels, is cheap to read again for the next G).
// S is the stride when known at compile time (constant pixel offsets), 0 to read it from the shape.
// One group of G output vectors, starting at vector o0. Not inlined: inlined into the loop over the
// groups, the input broadcasts (the same for every group) are hoisted out of it, more of them than
// there are registers, and spilled.
template <int CIN, int OB, int P, int G, int S, bool Edge, bool Prelu>
__attribute__((noinline)) void imageGroup(const float* x, const ImageConvWeights& w, const ImageConvShape& s, int oy,
                                          int ox, int o0, float* y) {
  static_assert(OB % G == 0 && P * G + G + 1 <= kRegisters, "blocking exceeds the registers");
  constexpr int CO = W * OB;
  const int stride = S ? S : s.stride;
  const int iy0 = oy * stride - s.padTop;
  const int ix0 = ox * stride - s.padLeft;
  {
    Vec acc[P][G];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int o = 0; o < G; ++o) acc[p][o] = load(w.bias + W * (o0 + o));
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky) {
      const int iy = iy0 + ky;
      if (Edge && (iy < 0 || iy >= s.height)) continue;
      const float* row = x + (int64_t(iy) * s.width + ix0) * CIN;
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx) {
#pragma GCC unroll 4
        for (int ci = 0; ci < CIN; ++ci) {
          const float* wr = w.weights + ((ky * 3 + kx) * CIN + ci) * CO + W * o0;
          Vec wv[G];
#pragma GCC unroll 16
          for (int o = 0; o < G; ++o) wv[o] = load(wr + W * o);
#pragma GCC unroll 16
          for (int p = 0; p < P; ++p) {
            if (Edge) {
              const int ix = ix0 + p * stride + kx;
              if (ix < 0 || ix >= s.width) continue;
            }
            const Vec v = splat(row[(p * stride + kx) * CIN + ci]);
#pragma GCC unroll 16
            for (int o = 0; o < G; ++o) acc[p][o] += v * wv[o];
          }
        }
      }
    }
    const Vec lo = splat(s.outMin), hi = splat(s.outMax), zero = splat(0.0f);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      float* out = y + (int64_t(oy) * s.outWidth + ox + p) * CO + W * o0;
#pragma GCC unroll 16
      for (int o = 0; o < G; ++o) {
        Vec v = clamp(acc[p][o], lo, hi);
        if (Prelu) v = v < zero ? v * load(w.alpha + W * (o0 + o)) : v;
        store(out + W * o, v);
      }
    }
  }
}

template <int CIN, int OB, int P, int G, int S, bool Edge, bool Prelu>
inline void imagePixels(const float* x, const ImageConvWeights& w, const ImageConvShape& s, int oy, int ox, float* y) {
  for (int o0 = 0; o0 < OB; o0 += G) imageGroup<CIN, OB, P, G, S, Edge, Prelu>(x, w, s, oy, ox, o0, y);
}

template <int CIN, int OB, int S, bool Prelu>
void imageKernel(const float* x, const ImageConvWeights& w, const ImageConvShape& s, float* y) {
  // 32 registers: every output vector at once; 16: two at a time, six pixels; the portable copy one
  // at a time, eight pixels (SSE2 overwrites an operand, so a broadcast used twice is copied first).
  constexpr bool wide = kRegisters >= 32;
  constexpr int P = wide ? (OB > 1 ? 4 : 8) : (W == 4 ? 8 : 6);
  constexpr int G = wide ? OB : (W == 4 ? 1 : (OB % 2 == 0 ? 2 : 1));
  constexpr int EdgeG = wide ? OB : (OB % 4 == 0 ? 4 : G);
  // Output rows and columns whose 3x3 window lies wholly inside the input.
  auto firstInside = [&](int pad) { return (pad + s.stride - 1) / s.stride; };
  auto endInside = [&](int size, int pad, int out) {
    const int end = size - 3 + pad < 0 ? 0 : (size - 3 + pad) / s.stride + 1;
    return end < out ? end : out;
  };
  const int rowBegin = firstInside(s.padTop), rowEnd = endInside(s.height, s.padTop, s.outHeight);
  const int colBegin = firstInside(s.padLeft), colEnd = endInside(s.width, s.padLeft, s.outWidth);
  for (int oy = 0; oy < s.outHeight; ++oy) {
    const bool rowInside = oy >= rowBegin && oy < rowEnd;
    if (s.outWidth < P) {
      for (int ox = 0; ox < s.outWidth; ++ox) imagePixels<CIN, OB, 1, EdgeG, S, true, Prelu>(x, w, s, oy, ox, y);
      continue;
    }
    // Whole blocks of P pixels, edge pixels among them too (their taps outside the input left out),
    // the last block moved back to end at the row's end (its pixels written twice, alike): a pixel
    // on its own is one chain of dependent multiply-adds and takes several times as long per pixel.
    for (int ox = 0; ox < s.outWidth; ox += P) {
      const int at = ox + P <= s.outWidth ? ox : s.outWidth - P;
      if (rowInside && at >= colBegin && at + P <= colEnd)
        imagePixels<CIN, OB, P, G, S, false, Prelu>(x, w, s, oy, at, y);
      else
        imagePixels<CIN, OB, P, G, S, true, Prelu>(x, w, s, oy, at, y);
    }
  }
}

// The stride-1 and stride-2 layers (the networks' first layers) with constant pixel offsets.
template <int OB>
void imageKernelFor(const float* x, const ImageConvWeights& w, const ImageConvShape& s, float* y) {
  const bool prelu = w.alpha != nullptr;
  if (s.stride == 1)
    prelu ? imageKernel<3, OB, 1, true>(x, w, s, y) : imageKernel<3, OB, 1, false>(x, w, s, y);
  else if (s.stride == 2)
    prelu ? imageKernel<3, OB, 2, true>(x, w, s, y) : imageKernel<3, OB, 2, false>(x, w, s, y);
  else
    prelu ? imageKernel<3, OB, 0, true>(x, w, s, y) : imageKernel<3, OB, 0, false>(x, w, s, y);
}

}  // namespace

bool imageConv(const float* x, const ImageConvWeights& w, const ImageConvShape& s, float* y) {
  constexpr int K = 16 / W;  // vectors per 16 channels
  if (s.channels == 3 && s.outChannels == 16) return imageKernelFor<K>(x, w, s, y), true;
  if (s.channels == 3 && s.outChannels == 32) return imageKernelFor<2 * K>(x, w, s, y), true;
  return false;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
