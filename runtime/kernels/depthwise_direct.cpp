// The direct 3x3 depthwise kernel, compiled once per instruction-set level (see CMakeLists.txt).
#include "depthwise_direct.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {
// max then min in the order of the processor's own instructions (the lower bound wins for NaN, the
// second operand where they are equal), so that every level clamps alike.
inline Vec clampMaxMin(Vec v, Vec lo, Vec hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}
}  // namespace

void directDepthwise(const float* x, int32_t height, int32_t width, int32_t channels, const float* weights,
                     const float* bias, float outMin, float outMax, float* y) {
  const Vec lo = splat(outMin), hi = splat(outMax);
  const int64_t C = channels, rowStride = int64_t(width) * channels;
  // Channel blocks outside, so that each block's taps are gathered once.
  for (int64_t c = 0; c < C; c += W) {
    const Vec b = bias ? load(bias + c) : splat(0.0f);
    // Weights are [C][9]: tap k of W consecutive channels sits 9 floats apart.
    Vec w[9];
    for (int k = 0; k < 9; ++k)
      for (int i = 0; i < W; ++i) w[k][i] = weights[(c + i) * 9 + k];
    for (int32_t oy = 0; oy < height; ++oy) {
      // The three input rows around this output row; null where a row lies in the zero padding.
      const float* rows[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t iy = oy + k - 1;
        rows[k] = (iy < 0 || iy >= height) ? nullptr : x + iy * rowStride;
      }
      float* outRow = y + oy * rowStride;
      Vec acc[4];
      int32_t ox = 0;
      // Left edge: no left tap.
      acc[0] = b;
      for (int k = 0; k < 3; ++k) {
        const float* r = rows[k];
        if (!r) continue;
        acc[0] += load(r + c) * w[3 * k + 1];
        if (width > 1) acc[0] += load(r + C + c) * w[3 * k + 2];
      }
      store(outRow + c, clampMaxMin(acc[0], lo, hi));
      ox = 1;
      // Interior, four pixels at a time: columns ox - 1 ... ox + 4 all exist.
      for (; ox + 4 < width; ox += 4) {
        acc[0] = acc[1] = acc[2] = acc[3] = b;
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          r += (ox - 1) * C + c;
          const Vec p0 = load(r), p1 = load(r + C), p2 = load(r + 2 * C);
          const Vec p3 = load(r + 3 * C), p4 = load(r + 4 * C), p5 = load(r + 5 * C);
          const Vec w0 = w[3 * k], w1 = w[3 * k + 1], w2 = w[3 * k + 2];
          acc[0] += p0 * w0;
          acc[0] += p1 * w1;
          acc[0] += p2 * w2;
          acc[1] += p1 * w0;
          acc[1] += p2 * w1;
          acc[1] += p3 * w2;
          acc[2] += p2 * w0;
          acc[2] += p3 * w1;
          acc[2] += p4 * w2;
          acc[3] += p3 * w0;
          acc[3] += p4 * w1;
          acc[3] += p5 * w2;
        }
        for (int i = 0; i < 4; ++i) store(outRow + (ox + i) * C + c, clampMaxMin(acc[i], lo, hi));
      }
      // The rest, the last column without its right tap.
      for (; ox < width; ++ox) {
        acc[0] = b;
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          r += ox * C + c;
          acc[0] += load(r - C) * w[3 * k];
          acc[0] += load(r) * w[3 * k + 1];
          if (ox + 1 < width) acc[0] += load(r + C) * w[3 * k + 2];
        }
        store(outRow + ox * C + c, clampMaxMin(acc[0], lo, hi));
      }
    }
  }
}

// Stride 2: the same taps in the same order, each output pixel reading every other column. The
// pixels whose window lies inside the map go four at a time, the border ones one by one.
void directDepthwiseStride2(const float* x, const DepthwiseStride2Shape& s, const float* weights, const float* bias,
                            float* y) {
  const Vec lo = splat(s.outMin), hi = splat(s.outMax);
  const int64_t C = s.channels, rowStride = int64_t(s.width) * C, outRowStride = int64_t(s.outWidth) * C;
  // Output columns [first, end) have all three input columns inside the map.
  int32_t first = (s.padLeft + 1) / 2, end = s.width + s.padLeft < 3 ? 0 : (s.width - 3 + s.padLeft) / 2 + 1;
  if (end < first) end = first;
  if (first > s.outWidth) first = s.outWidth;
  if (end > s.outWidth) end = s.outWidth;
  for (int64_t c = 0; c < C; c += W) {
    const Vec b = bias ? load(bias + c) : splat(0.0f);
    Vec w[9];
    for (int k = 0; k < 9; ++k)
      for (int i = 0; i < W; ++i) w[k][i] = weights[(c + i) * 9 + k];
    for (int32_t oy = 0; oy < s.outHeight; ++oy) {
      const float* rows[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t iy = 2 * oy + k - s.padTop;
        rows[k] = (iy < 0 || iy >= s.height) ? nullptr : x + iy * rowStride;
      }
      float* outRow = y + oy * outRowStride;
      // One pixel with its taps checked against the left and right edges.
      auto edgePixel = [&](int32_t ox) {
        Vec acc = b;
        const int32_t ix0 = 2 * ox - s.padLeft;
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          for (int t = 0; t < 3; ++t) {
            const int32_t ix = ix0 + t;
            if (ix >= 0 && ix < s.width) acc += load(r + ix * C + c) * w[3 * k + t];
          }
        }
        store(outRow + ox * C + c, clampMaxMin(acc, lo, hi));
      };
      int32_t ox = 0;
      for (; ox < first; ++ox) edgePixel(ox);
      for (; ox + 4 <= end; ox += 4) {
        Vec acc[4] = {b, b, b, b};
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          r += (2 * ox - s.padLeft) * C + c;
          const Vec w0 = w[3 * k], w1 = w[3 * k + 1], w2 = w[3 * k + 2];
          for (int i = 0; i < 4; ++i) {
            const float* p = r + 2 * i * C;
            acc[i] += load(p) * w0;
            acc[i] += load(p + C) * w1;
            acc[i] += load(p + 2 * C) * w2;
          }
        }
        for (int i = 0; i < 4; ++i) store(outRow + (ox + i) * C + c, clampMaxMin(acc[i], lo, hi));
      }
      for (; ox < s.outWidth; ++ox) edgePixel(ox);
    }
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
