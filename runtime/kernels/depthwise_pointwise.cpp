// The fused depthwise + 1x1 kernel, compiled once per instruction-set level (CMakeLists.txt defines
// FL_KERNEL_NAMESPACE, the vector width and the compiler flags). Channel counts are multiples of 16.
// Only plain C++ here: anything inline from a library header would be compiled with these flags too.
//
// The output is done in strips of pixels: the depthwise results of a strip go to a buffer that
// stays in the first-level cache, and the 1x1 step then runs over the strip as a small matrix
// product, with as many pixels and output vectors at a time as the registers hold. Taken pixel
// block by pixel block instead, the 1x1 sums of a block cannot be blocked wider than the few pixels
// whose depthwise results are at hand, and the kernel runs at little more than half the core's peak.
#include "depthwise_pointwise.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

// Where a layer reads its input rows: a whole map in memory, or the last rows of one that the
// step before wrote into a ring of kDepthwiseChainRows rows.
struct MapRows {
  const float* x;
  int64_t rowFloats;
  const float* row(int iy) const { return x + iy * rowFloats; }
};
struct RingRows {
  const float* ring;
  int64_t rowFloats;
  const float* row(int iy) const { return ring + (iy % kDepthwiseChainRows) * rowFloats; }
};

// The depthwise results of P neighbouring output pixels, DB channel vectors at a time, into `lane`
// (P pixels of all channels, in order). Their multiply-add chains are independent, which hides the
// latency of each, and each input vector of the window's rows is read once for all the pixels
// whose windows hold it. EdgeRow: some rows of the window fall outside the input (skipped);
// EdgeCol: so may its columns (checked per pixel, with P 1). S is the stride when known at compile
// time (1 or 2: the pixel addresses become constant offsets instead of a multiplication each), 0
// to read it from the shape. Each sum runs over the taps in the same order whatever the blocking,
// so it does not change a bit of the result.
template <int CB, int P, int DB, int S, bool EdgeRow, bool EdgeCol, typename In>
inline void depthwisePixels(const In& in, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s,
                            int oy, int ox, float* lane) {
  static_assert(CB % DB == 0, "blocks must divide the channels");
  // The accumulators, a row of taps and one input vector; the compiler may keep all nine taps.
  static_assert(P * DB + 9 * DB + 1 <= kRegisters, "blocking exceeds the registers");
  static_assert(!EdgeCol || P == 1, "pixels checked one at a time");
  static_assert(S != 0 || P == 1, "pixel blocks at a known stride");
  constexpr int C = W * CB;
  constexpr int Span = S ? (P - 1) * S + 3 : 3;  // input columns under the P windows
  const int stride = S ? S : s.stride;
  const int iy0 = oy * stride - s.padTop;
  const int ix0 = ox * stride - s.padLeft;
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
      if (EdgeRow && (iy < 0 || iy >= s.height)) continue;
      const float* row = in.row(iy) + int64_t(ix0) * C + W * b0;
      Vec t[3][DB];
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx)
#pragma GCC unroll 16
        for (int b = 0; b < DB; ++b) t[kx][b] = load(w.depthwise + (ky * 3 + kx) * C + W * (b0 + b));
      // Input column j is tap kx of pixel p where j = p * stride + kx; for each pixel the taps come
      // in the order kx = 0, 1, 2.
#pragma GCC unroll 64
      for (int j = 0; j < Span; ++j) {
        if (EdgeCol && (ix0 + j < 0 || ix0 + j >= s.width)) continue;
#pragma GCC unroll 16
        for (int b = 0; b < DB; ++b) {
          const Vec v = load(row + j * C + W * b);
#pragma GCC unroll 3
          for (int kx = 0; kx < 3; ++kx) {
            const int step = S ? S : 1;
            const int p = (j - kx) / step;
            if (j - kx >= 0 && (j - kx) % step == 0 && p < P) d[p][b] += v * t[kx][b];
          }
        }
      }
    }
    const Vec dwLo = splat(s.depthwiseMin), dwHi = splat(s.depthwiseMax);
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
      for (int b = 0; b < DB; ++b) store(lane + p * C + W * (b0 + b), clamp(d[p][b], dwLo, dwHi));
  }
}

// The 1x1 sums of MR pixels of the strip buffer into NR output vectors from output vector o0; only
// the first `valid` pixels are stored (the buffer always holds MR pixels' worth of finite values).
template <int CB, int OB, int MR, int NR>
inline void pointwisePixels(const float* lane, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s,
                            int o0, int valid, float* out) {
  static_assert(MR * NR + NR + 1 <= kRegisters, "blocking exceeds the registers");
  constexpr int C = W * CB, CO = W * OB;
  static_assert(16 % W == 0, "a vector within one panel");
  Vec acc[MR][NR];
#pragma GCC unroll 32
  for (int p = 0; p < MR; ++p)
#pragma GCC unroll 16
    for (int o = 0; o < NR; ++o) acc[p][o] = load(w.pointwiseBias + W * (o0 + o));
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) {
    Vec wv[NR];
#pragma GCC unroll 16
    for (int o = 0; o < NR; ++o) wv[o] = load(w.pointwise + pointwiseWeightAt(W * (o0 + o), c, C));
#pragma GCC unroll 32
    for (int p = 0; p < MR; ++p) {
      const Vec v = splat(lane[p * C + c]);
#pragma GCC unroll 16
      for (int o = 0; o < NR; ++o) acc[p][o] += v * wv[o];
    }
  }
  const Vec pwLo = splat(s.pointwiseMin), pwHi = splat(s.pointwiseMax);
#pragma GCC unroll 32
  for (int p = 0; p < MR; ++p) {
    if (p >= valid) break;
#pragma GCC unroll 16
    for (int o = 0; o < NR; ++o) store(out + p * CO + W * (o0 + o), clamp(acc[p][o], pwLo, pwHi));
  }
}

// A flag as a type, for a lambda that makes it a template argument.
template <bool B>
struct Flag {
  static constexpr bool value = B;
};

// The blocking per level and channel count.
template <int CB, int OB>
struct Blocking {
  static constexpr bool wide = kRegisters >= 32;
  // Depthwise: P pixels of DB channel vectors at a time.
  static constexpr int DB = 1;
  static constexpr int P = wide ? 12 : 6;
  // 1x1: MR pixels of NR output vectors at a time, with the accumulators taking three quarters of
  // the registers (the rest hold the weights in use and one broadcast input).
  static constexpr int NR = wide ? (OB <= 4 ? OB : (OB % 4 == 0 ? 4 : (OB % 2 == 0 ? 2 : 1))) : (OB % 2 == 0 ? 2 : 1);
  static constexpr int MR = (kRegisters * 3 / 4) / NR;
  static_assert(OB % NR == 0, "blocks must divide the outputs");
  // Pixels per strip: a whole number of 1x1 blocks of about 16 KB of depthwise results.
  static constexpr int Strip = (4096 / (W * CB)) / MR * MR > 0 ? (4096 / (W * CB)) / MR * MR : MR;
};

// Output rows [r0, r1) of a layer into y (row r0 first).
template <int CB, int OB, int S, typename In>
void kernel(const In& x, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s, int r0, int r1,
            float* y) {
  using B = Blocking<CB, OB>;
  constexpr int C = W * CB, CO = W * OB, P = S ? B::P : 1;
  // The strip's depthwise results.
  alignas(64) float lane[B::Strip * C];
  // Output rows and columns whose taps all fall inside the input.
  auto firstInside = [&](int pad) { return (pad + s.stride - 1) / s.stride; };
  auto endInside = [&](int size, int pad, int out) {
    // Last o with o*stride - pad + 2 <= size - 1, plus one; none when the map is narrower than a window
    // (division truncates towards zero, which would let -1 / 2 + 1 count one).
    const int end = size - 3 + pad < 0 ? 0 : (size - 3 + pad) / s.stride + 1;
    return end < out ? end : out;
  };
  const int rowBegin = firstInside(s.padTop), rowEnd = endInside(s.height, s.padTop, s.outHeight);
  const int colBegin = firstInside(s.padLeft), colEnd = endInside(s.width, s.padLeft, s.outWidth);
  // The depthwise results of pixels [ox, end) of row oy into the strip buffer from `lane`.
  auto depthwiseRun = [&](auto edgeRow, int oy, int ox, int end, float* out) {
    constexpr bool R = decltype(edgeRow)::value;
    const int inEnd = end < colEnd ? end : colEnd;
    for (; ox < end && ox < colBegin; ++ox, out += C) depthwisePixels<CB, 1, B::DB, S, R, true>(x, w, s, oy, ox, out);
    for (; ox + P <= inEnd; ox += P, out += P * C) depthwisePixels<CB, P, B::DB, S, R, false>(x, w, s, oy, ox, out);
    // The rest of the inside in smaller blocks: a pixel on its own is one chain of dependent
    // multiply-adds and takes several times as long per pixel as a block.
    if (P > 8 && ox + 8 <= inEnd)
      depthwisePixels<CB, (P > 8 ? 8 : 1), B::DB, S, R, false>(x, w, s, oy, ox, out), ox += 8, out += 8 * C;
    if (P > 4 && ox + 4 <= inEnd)
      depthwisePixels<CB, (P > 4 ? 4 : 1), B::DB, S, R, false>(x, w, s, oy, ox, out), ox += 4, out += 4 * C;
    if (P > 2 && ox + 2 <= inEnd)
      depthwisePixels<CB, (P > 2 ? 2 : 1), B::DB, S, R, false>(x, w, s, oy, ox, out), ox += 2, out += 2 * C;
    for (; ox < inEnd; ++ox, out += C) depthwisePixels<CB, 1, B::DB, S, R, false>(x, w, s, oy, ox, out);
    for (; ox < end; ++ox, out += C) depthwisePixels<CB, 1, B::DB, S, R, true>(x, w, s, oy, ox, out);
  };
  // Strips run over the output in raster order, across rows: the small maps' rows are shorter
  // than a strip, and a strip per row would leave most of its last 1x1 block idle.
  const int64_t pixels = int64_t(r1 - r0) * s.outWidth;
  int oy = r0, ox = 0;  // where the next strip starts
  for (int64_t q = 0; q < pixels; q += B::Strip) {
    const int n = pixels - q < B::Strip ? int(pixels - q) : B::Strip;
    // The pixels past a short strip's end, which its last 1x1 block reads but does not store,
    // hold finite values.
    for (int i = n * C; i < (n + B::MR - 1) / B::MR * B::MR * C; ++i) lane[i] = 0.0f;
    for (int done = 0; done < n;) {
      const int end = s.outWidth - ox < n - done ? s.outWidth : ox + (n - done);
      if (oy < rowBegin || oy >= rowEnd)
        depthwiseRun(Flag<true>{}, oy, ox, end, lane + done * C);
      else
        depthwiseRun(Flag<false>{}, oy, ox, end, lane + done * C);
      done += end - ox;
      ox = end;
      if (ox == s.outWidth) ox = 0, ++oy;
    }
    float* out = y + q * CO;
#pragma GCC unroll 1
    for (int o0 = 0; o0 < OB; o0 += B::NR)
      for (int p = 0; p < n; p += B::MR)
        pointwisePixels<CB, OB, B::MR, B::NR>(lane + p * C, w, s, o0, n - p, out + int64_t(p) * CO);
  }
}


template <typename In>
using LayerRows = void (*)(const In&, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, int, int,
                           float*);

// The kernel for a layer's channel counts and stride, or null.
#define FL_CASE(c16, o16)                                                                         \
  if (s.channels == 16 * c16 && s.outChannels == 16 * o16)                                       \
    return s.stride == 1   ? &kernel<K * c16, K * o16, 1, In>                                     \
           : s.stride == 2 ? &kernel<K * c16, K * o16, 2, In>                                     \
                           : &kernel<K * c16, K * o16, 0, In>;
template <typename In>
LayerRows<In> layerRows(const DepthwisePointwiseShape& s) {
  constexpr int K = 16 / W;  // vectors per 16 channels
  FL_CASE(1, 1) FL_CASE(1, 2) FL_CASE(1, 4) FL_CASE(2, 1) FL_CASE(2, 2) FL_CASE(2, 4)
  FL_CASE(4, 4) FL_CASE(4, 8) FL_CASE(8, 8) FL_CASE(8, 16) FL_CASE(16, 16)
  return nullptr;
}
// The second layer of a chain reads 16 or 32 channels.
LayerRows<RingRows> ringRows(const DepthwisePointwiseShape& s) {
  using In = RingRows;
  constexpr int K = 16 / W;
  FL_CASE(1, 1) FL_CASE(1, 2) FL_CASE(1, 4) FL_CASE(2, 1) FL_CASE(2, 2) FL_CASE(2, 4)
  return nullptr;
}
#undef FL_CASE

}  // namespace

bool depthwisePointwise(const float* x, const DepthwisePointwiseWeights& w, const DepthwisePointwiseShape& s,
                        float* y) {
  const LayerRows<MapRows> layer = layerRows<MapRows>(s);
  if (!layer) return false;
  layer(MapRows{x, int64_t(s.width) * s.channels}, w, s, 0, s.outHeight, y);
  return true;
}

bool depthwisePointwiseChain(const float* x, const DepthwisePointwiseWeights& wa, const DepthwisePointwiseShape& sa,
                             const DepthwisePointwiseWeights& wb, const DepthwisePointwiseShape& sb, float* ring,
                             float* y) {
  const LayerRows<MapRows> first = layerRows<MapRows>(sa);
  const LayerRows<RingRows> second = ringRows(sb);
  if (!first || !second || sb.height != sa.outHeight || sb.width != sa.outWidth || sb.channels != sa.outChannels)
    return false;
  const MapRows input{x, int64_t(sa.width) * sa.channels};
  const int64_t rowFloats = int64_t(sa.outWidth) * sa.outChannels;
  const RingRows middle{ring, rowFloats};
  // Both layers two rows at a time (pairs from an even row, so that a pair's two ring rows are
  // neighbours). The second layer's pair of rows reads at most stride + 3 rows of the first's, the
  // last of them just written; the ring's other rows are older ones no longer read.
  static_assert(kDepthwiseChainRows % 2 == 0 && kDepthwiseChainRows >= 2 + 2 + 3, "ring too small");
  int done = 0;  // rows of the first layer written
  for (int oy = 0; oy < sb.outHeight; oy += 2) {
    const int rows = sb.outHeight - oy < 2 ? sb.outHeight - oy : 2;
    int need = (oy + rows - 1) * sb.stride - sb.padTop + 3;
    need = need < sa.outHeight ? need : sa.outHeight;
    for (; done < need; done += 2) {
      const int pair = sa.outHeight - done < 2 ? sa.outHeight - done : 2;
      first(input, wa, sa, done, done + pair, ring + (done % kDepthwiseChainRows) * rowFloats);
    }
    second(middle, wb, sb, oy, oy + rows, y + int64_t(oy) * sb.outWidth * sb.outChannels);
  }
  return true;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
