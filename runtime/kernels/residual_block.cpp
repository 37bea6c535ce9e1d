// The residual-block kernel, compiled once per instruction-set level (see CMakeLists.txt). Every
// sum is taken in the same order at every level (depthwise: bias, then the taps row by row; 1x1:
// bias, then the input channels in order), so the levels give the same bits.
#include <type_traits>

#include "half_widening.h"
#include "residual_block.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// Depthwise results of one chunk of output pixels: small enough to stay in the first-level cache
// next to the 1x1 weights in use.
constexpr int kScratchFloats = 2560;

inline Vec maximum(Vec a, Vec b) { return a > b ? a : b; }

// The 1x1 weights as floats or as the half-precision values they hold (the same panels).
inline Vec weightVector(const float* p) { return load(p); }
inline Vec weightVector(const uint16_t* p) { return widen(p); }
template <typename PW>
const PW* pointwiseWeights(const ResidualBlockWeights& w);
template <>
const float* pointwiseWeights<float>(const ResidualBlockWeights& w) { return w.pointwise; }
template <>
const uint16_t* pointwiseWeights<uint16_t>(const ResidualBlockWeights& w) { return w.pointwiseHalves; }

// The 1x1 blocking: P pixels times G output vectors of accumulators, plus G weight vectors, fit
// the level's registers (the depthwise values are broadcast straight from the chunk buffer).
constexpr int tilePixels(int g) { return ((kRegisters >= 32 ? 24 : 12) / g) > 12 ? 12 : (kRegisters >= 32 ? 24 : 12) / g; }

// The depthwise step for output pixels [p0, p0 + n) in raster order (a chunk may span rows),
// written to out[n][channels] after its clamp. Channel vectors outside, so that each vector's nine
// taps are loaded once per row segment; the pixels whose window lies inside the map go four at a
// time without checks.
// CT and COT are the channel counts when known at compile time (the pixel and channel offsets then
// become constants, which frees the registers that would hold them), 0 to read them from the shape.
template <int CT, int S, bool Clamp>
void depthwiseChunk(const float* x, const ResidualBlockWeights& w, const ResidualBlockShape& s, int64_t p0, int n,
                    float* out) {
  // Pixels at a time inside the map: their chains of nine multiply-adds are independent.
  constexpr int Q = kRegisters >= 32 ? 8 : 4;
  const int64_t C = CT ? CT : s.channels;
  const Vec lo = splat(s.depthwiseMin), hi = splat(s.depthwiseMax);
  // Output columns [first, inEnd) have all three input columns inside the map.
  const int first = (s.padLeft + S - 1) / S;
  int inEnd = s.width - 3 + s.padLeft < 0 ? 0 : (s.width - 3 + s.padLeft) / S + 1;
  if (inEnd > s.outWidth) inEnd = s.outWidth;
  const int64_t end = p0 + n;
  for (int64_t p = p0; p < end;) {
    const int oy = int(p / s.outWidth), ox0 = int(p % s.outWidth);
    const int ox1 = end - p < int64_t(s.outWidth - ox0) ? ox0 + int(end - p) : s.outWidth;
    const float* rows[3];
    for (int k = 0; k < 3; ++k) {
      const int iy = oy * S - s.padTop + k;
      rows[k] = iy < 0 || iy >= s.height ? nullptr : x + int64_t(iy) * s.width * C;
    }
    float* segment = out + (p - p0) * C;
    for (int64_t c = 0; c < C; c += W) {
      Vec t[9];
      for (int k = 0; k < 9; ++k) t[k] = load(w.depthwise + k * C + c);
      const Vec b = load(w.depthwiseBias + c);
      // One pixel, any taps outside the map left out.
      auto single = [&](int ox) {
        Vec acc = b;
        const int ix0 = ox * S - s.padLeft;
#pragma GCC unroll 3
        for (int ky = 0; ky < 3; ++ky) {
          if (!rows[ky]) continue;
#pragma GCC unroll 3
          for (int kx = 0; kx < 3; ++kx) {
            const int ix = ix0 + kx;
            if (ix < 0 || ix >= s.width) continue;
            acc += load(rows[ky] + ix * C + c) * t[ky * 3 + kx];
          }
        }
        store(segment + (ox - ox0) * C + c, Clamp ? clamp(acc, lo, hi) : acc);
      };
      int ox = ox0;
      for (; ox < ox1 && ox < first; ++ox) single(ox);
      const int fastEnd = ox1 < inEnd ? ox1 : inEnd;
      // N pixels inside the map, their taps without checks.
      auto inside = [&](auto pixels) {
        constexpr int N = decltype(pixels)::value;
        Vec acc[N];
#pragma GCC unroll 8
        for (int q = 0; q < N; ++q) acc[q] = b;
        const int64_t ix0 = ox * S - s.padLeft;
#pragma GCC unroll 3
        for (int ky = 0; ky < 3; ++ky) {
          if (!rows[ky]) continue;
          const float* r = rows[ky] + ix0 * C + c;
#pragma GCC unroll 3
          for (int kx = 0; kx < 3; ++kx)
#pragma GCC unroll 8
            for (int q = 0; q < N; ++q) acc[q] += load(r + (q * S + kx) * C) * t[ky * 3 + kx];
        }
#pragma GCC unroll 8
        for (int q = 0; q < N; ++q) store(segment + (ox + q - ox0) * C + c, Clamp ? clamp(acc[q], lo, hi) : acc[q]);
        ox += N;
      };
      while (ox + Q <= fastEnd) inside(std::integral_constant<int, Q>());
      // The rest of the inside pixels in halving blocks: one pixel alone is a chain of nine
      // dependent multiply-adds.
      if (Q > 4 && ox + 4 <= fastEnd) inside(std::integral_constant<int, 4>());
      if (ox + 2 <= fastEnd) inside(std::integral_constant<int, 2>());
      for (; ox < ox1; ++ox) single(ox);
    }
    p += ox1 - ox0;
  }
}

// The 1x1 step for P pixels starting at output pixel `pix` (their depthwise values in a[P][channels]),
// with the shortcut, the clamps and the PReLU applied as the sums are written out.
template <int CT, int COT, int P, int G, bool Pooled, bool Clamp, typename PW>
void tile(const float* a, const ResidualBlockWeights& w, const ResidualBlockShape& s, int64_t pix, const float* x,
          float* y) {
  const int64_t C = CT ? CT : s.channels, CO = COT ? COT : s.outChannels;
  // Where each pixel's shortcut starts: its own input pixel, or the top-left corner of its window.
  const float* window[Pooled ? P : 1];
  if (Pooled) {
    int oy = int(pix / s.outWidth), ox = int(pix % s.outWidth);
    for (int p = 0; p < P; ++p) {
      window[p] = x + (int64_t(2 * oy) * s.width + 2 * ox) * C;
      if (++ox == s.outWidth) ox = 0, ++oy;
    }
  }
  const int64_t below = int64_t(s.width) * C;  // the window's second row
  for (int64_t o = 0; o < CO; o += G * W) {
    Vec acc[P][G];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) acc[p][g] = load(w.pointwiseBias + o + g * W);
    // This tile's panel of the 1x1 weights: one row of G vectors per input channel, read in order.
    const PW* wr = pointwiseWeights<PW>(w) + o * C;
#pragma GCC unroll 2
    for (int64_t k = 0; k < C; ++k, wr += G * W) {
      Vec wv[G];
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) wv[g] = weightVector(wr + g * W);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
        const Vec v = splat(a[p * C + k]);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) acc[p][g] += v * wv[g];
      }
    }
    const Vec pwLo = splat(s.pointwiseMin), pwHi = splat(s.pointwiseMax);
    const Vec sumLo = splat(s.sumMin), sumHi = splat(s.sumMax), zero = splat(0.0f);
    // Read once for the tile's pixels (the stores below could alias them as far as the compiler knows).
    Vec slope[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) slope[g] = load(w.alpha + o + g * W);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      float* out = y + (pix + p) * CO;
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const int64_t ch = o + g * W;
        Vec v = Clamp ? clamp(acc[p][g], pwLo, pwHi) : acc[p][g];
        if (!Pooled) {
          v += load(x + (pix + p) * C + ch);
        } else if (ch < C) {
          const float* top = window[p] + ch;
          v += maximum(maximum(load(top), load(top + C)), maximum(load(top + below), load(top + below + C)));
        }
        if (Clamp) v = clamp(v, sumLo, sumHi);
        store(out + ch, v < zero ? v * slope[g] : v);
      }
    }
  }
}

template <int CT, int COT, int G, int S, bool Pooled, bool Clamp, typename PW>
void block(const float* x, const ResidualBlockWeights& w, const ResidualBlockShape& s, float* y) {
  constexpr int P = tilePixels(G);
  alignas(64) float chunk[kScratchFloats];
  const int C = CT ? CT : s.channels;
  const int perChunk = kScratchFloats / C / P * P;
  const int64_t pixels = int64_t(s.outHeight) * s.outWidth;
  for (int64_t p0 = 0; p0 < pixels; p0 += perChunk) {
    const int n = pixels - p0 < perChunk ? int(pixels - p0) : perChunk;
    depthwiseChunk<CT, S, Clamp>(x, w, s, p0, n, chunk);
    int q = 0;
    for (; q + P <= n; q += P) tile<CT, COT, P, G, Pooled, Clamp, PW>(chunk + q * C, w, s, p0 + q, x, y);
    // The rest in halving tiles.
    if (P > 8 && q + 8 <= n) tile<CT, COT, 8, G, Pooled, Clamp, PW>(chunk + q * C, w, s, p0 + q, x, y), q += 8;
    if (q + 4 <= n) tile<CT, COT, 4, G, Pooled, Clamp, PW>(chunk + q * C, w, s, p0 + q, x, y), q += 4;
    if (q + 2 <= n) tile<CT, COT, 2, G, Pooled, Clamp, PW>(chunk + q * C, w, s, p0 + q, x, y), q += 2;
    if (q < n) tile<CT, COT, 1, G, Pooled, Clamp, PW>(chunk + q * C, w, s, p0 + q, x, y);
  }
}

template <int CT, int COT, int G, int S, bool Pooled, typename PW>
void blockWithClamps(const float* x, const ResidualBlockWeights& w, const ResidualBlockShape& s, float* y) {
  // Without clamps (the network's layers have none) a block saves six operations per vector.
  const float inf = __builtin_inff();
  const bool clamps = s.depthwiseMin != -inf || s.depthwiseMax != inf || s.pointwiseMin != -inf ||
                      s.pointwiseMax != inf || s.sumMin != -inf || s.sumMax != inf;
  clamps ? block<CT, COT, G, S, Pooled, true, PW>(x, w, s, y) : block<CT, COT, G, S, Pooled, false, PW>(x, w, s, y);
}

template <int G, typename PW>
bool blockFor(const float* x, const ResidualBlockWeights& w, const ResidualBlockShape& s, float* y) {
  if (s.channels * tilePixels(G) > kScratchFloats) return false;
  const int c = s.channels, co = s.outChannels;
  if (s.stride == 1 && !s.pooledShortcut && c == co) {
    // The network's blocks with their channel counts fixed; others as they come.
    if (c == 16) return blockWithClamps<16, 16, G, 1, false, PW>(x, w, s, y), true;
    if (c == 32) return blockWithClamps<32, 32, G, 1, false, PW>(x, w, s, y), true;
    if (c == 64) return blockWithClamps<64, 64, G, 1, false, PW>(x, w, s, y), true;
    if (c == 128) return blockWithClamps<128, 128, G, 1, false, PW>(x, w, s, y), true;
    return blockWithClamps<0, 0, G, 1, false, PW>(x, w, s, y), true;
  }
  if (s.stride == 2 && s.pooledShortcut) {
    if (c == 16 && co == 32) return blockWithClamps<16, 32, G, 2, true, PW>(x, w, s, y), true;
    if (c == 32 && co == 64) return blockWithClamps<32, 64, G, 2, true, PW>(x, w, s, y), true;
    if (c == 64 && co == 128) return blockWithClamps<64, 128, G, 2, true, PW>(x, w, s, y), true;
    if (c == 128 && co == 128) return blockWithClamps<128, 128, G, 2, true, PW>(x, w, s, y), true;
    return blockWithClamps<0, 0, G, 2, true, PW>(x, w, s, y), true;
  }
  return false;
}

// Output vectors per 1x1 tile at this level.
int tileVectors(int32_t outChannels) {
  const int vectors = outChannels / W;
  return kRegisters >= 32 && vectors % 4 == 0 ? 4 : vectors % 2 == 0 ? 2 : 1;
}

}  // namespace

int32_t residualBlockPanel(int32_t outChannels) { return tileVectors(outChannels) * W; }

bool residualBlock(const float* x, const ResidualBlockWeights& w, const ResidualBlockShape& s, float* y) {
  if (s.channels % W != 0 || s.outChannels % W != 0) return false;
  const int g = tileVectors(s.outChannels);
  if (w.pointwiseHalves) {
    if (kRegisters >= 32 && g == 4) return blockFor<4, uint16_t>(x, w, s, y);
    if (g == 2) return blockFor<2, uint16_t>(x, w, s, y);
    return blockFor<1, uint16_t>(x, w, s, y);
  }
  if (kRegisters >= 32 && g == 4) return blockFor<4, float>(x, w, s, y);
  if (g == 2) return blockFor<2, float>(x, w, s, y);
  return blockFor<1, float>(x, w, s, y);
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
