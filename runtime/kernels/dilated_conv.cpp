// The dilated 3x3 convolution kernel, compiled once per vector level (see CMakeLists.txt).
// Plain C++ only: anything inline from a library header would be compiled with these flags too.
#include "dilated_conv.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

constexpr int kPanel = kDilatedConvPanel;
constexpr int NV = kPanel / W;  // output vectors per pixel
// Pixels per block: enough independent sums to hide the multiply-add latency. Each multiply-add
// takes a broadcast input of its own, so wider blocks save no loads; narrow ones leave fewer
// blocks at the row's ends, the only ones whose window rows are copied.
constexpr int kBlock = (kRegisters - NV - 1) / NV < 8 ? (kRegisters - NV - 1) / NV : 8;
// The widest window row a padded copy holds: a block and two dilations of the largest kind taken.
constexpr int kMaxDilation = 8, kMaxChannels = 32;
constexpr int kCopyPixels = kBlock + 2 * kMaxDilation;

// The P output pixels of row oy from column ox0 on, of C input channels (fixed at compile time: the
// pixels' inputs are then constant offsets from one pointer). `rows[ky]`: the input row under tap
// row ky from the block's first tap column, null where that row is outside the map.
template <int C, int P>
inline void block(const float* const rows[3], const float* wp, const float* bias, const DilatedConvShape& s,
                  float* y) {
  static_assert(P * NV + NV + 1 <= kRegisters, "blocking exceeds the registers");
  const int d = s.dilationX;
  Vec acc[P][NV];
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) acc[p][j] = load(bias + W * j);
#pragma GCC unroll 1
  for (int ky = 0; ky < 3; ++ky) {
    if (!rows[ky]) continue;
#pragma GCC unroll 1
    for (int kx = 0; kx < 3; ++kx) {
      const float* px = rows[ky] + kx * d * C;
      const float* wt = wp + (ky * 3 + kx) * C * kPanel;
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        Vec wv[NV];
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) wv[j] = load(wt + c * kPanel + W * j);
#pragma GCC unroll 32
        for (int p = 0; p < P; ++p) {
          const Vec v = splat(px[p * C + c]);
#pragma GCC unroll 4
          for (int j = 0; j < NV; ++j) acc[p][j] += v * wv[j];
        }
      }
    }
  }
  const Vec lo = splat(s.outMin), hi = splat(s.outMax);
  const int n = s.outChannels;
#pragma GCC unroll 32
  for (int p = 0; p < P; ++p) {
    float* out = y + p * n;
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) {
      const Vec v = clamp(acc[p][j], lo, hi);
      if (W * (j + 1) <= n) {
        store(out + W * j, v);
      } else {
        for (int k = W * j; k < n; ++k) out[k] = v[k - W * j];
      }
    }
  }
}

// Pixels [ox0, ox0 + P) of row oy: straight from the input where every tap column is inside the
// map, else from a copy of the window's rows with zeros outside it.
template <int C, int P>
inline void pixels(const float* x, const float* wp, const DilatedConvShape& s, int oy, int ox0, float* copy,
                   float* y) {
  const int d = s.dilationX;
  const float* bias = wp + 9 * C * kPanel;
  const int ix0 = ox0 - s.padLeft;  // the input column under tap column 0 of the first pixel
  const int span = P + 2 * d;       // input columns under the block's windows
  const bool inside = ix0 >= 0 && ix0 + span <= s.width;
  const float* rows[3];
  for (int ky = 0; ky < 3; ++ky) {
    const int iy = oy - s.padTop + ky * s.dilationY;
    if (iy < 0 || iy >= s.height) {
      rows[ky] = nullptr;
      continue;
    }
    const float* row = x + int64_t(iy) * s.width * C;
    if (inside) {
      rows[ky] = row + int64_t(ix0) * C;
      continue;
    }
    float* to = copy + ky * kCopyPixels * kMaxChannels;
    for (int j = 0; j < span; ++j) {
      const int ix = ix0 + j;
      if (ix < 0 || ix >= s.width)
        for (int c = 0; c < C; ++c) to[j * C + c] = 0.0f;
      else
        for (int c = 0; c < C; ++c) to[j * C + c] = row[int64_t(ix) * C + c];
    }
    rows[ky] = to;
  }
  block<C, P>(rows, wp, bias, s, y + (int64_t(oy) * s.outWidth + ox0) * s.outChannels);
}

template <int C>
void rows(const float* x, const float* packed, const DilatedConvShape& s, float* y) {
  alignas(64) float copy[3 * kCopyPixels * kMaxChannels];
  for (int oy = 0; oy < s.outHeight; ++oy) {
    int ox = 0;
    for (; ox + kBlock <= s.outWidth; ox += kBlock) pixels<C, kBlock>(x, packed, s, oy, ox, copy, y);
    if (ox == s.outWidth) continue;
    // The rest of the row: a whole block moved back to end at the row's end where the row holds
    // one (its first pixels are computed twice, to the same values), else smaller blocks.
    if (s.outWidth >= kBlock) {
      pixels<C, kBlock>(x, packed, s, oy, s.outWidth - kBlock, copy, y);
      continue;
    }
    if (kBlock > 4 && ox + 4 <= s.outWidth) pixels<C, (kBlock > 4 ? 4 : 1)>(x, packed, s, oy, ox, copy, y), ox += 4;
    if (kBlock > 2 && ox + 2 <= s.outWidth) pixels<C, (kBlock > 2 ? 2 : 1)>(x, packed, s, oy, ox, copy, y), ox += 2;
    for (; ox < s.outWidth; ++ox) pixels<C, 1>(x, packed, s, oy, ox, copy, y);
  }
}

}  // namespace

bool dilatedConv(const float* x, const float* packed, const DilatedConvShape& s, float* y) {
  if (s.kernelHeight != 3 || s.kernelWidth != 3 || s.strideY != 1 || s.strideX != 1 || s.dilationX < 1 ||
      s.dilationX > kMaxDilation || s.outChannels < 1 || s.outChannels > kPanel)
    return false;
  switch (s.channels) {
    case 8: rows<8>(x, packed, s, y); return true;
    case 12: rows<12>(x, packed, s, y); return true;
    case 16: rows<16>(x, packed, s, y); return true;
    case 32: rows<32>(x, packed, s, y); return true;
    default: return false;
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
