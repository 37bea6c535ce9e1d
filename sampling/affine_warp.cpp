#include "affine_warp.h"

#include <cmath>
#include <limits>

namespace fl {

namespace {

// cv::warpAffine's fixed point: the map is evaluated in 1/1024 pixel, then kept to 1/32 pixel.
constexpr int32_t kFractionBits = 5;
constexpr int32_t kFractions = 1 << kFractionBits;
constexpr int32_t kMapBits = 10;
constexpr double kMapScale = 1 << kMapBits;
constexpr int64_t kRoundDelta = (1 << kMapBits) / kFractions / 2;
constexpr int32_t kWeightBits = 15;

// Round to nearest, ties to even, saturated to int32, as OpenCV's saturate_cast<int>(double).
int64_t roundSaturated(double value) {
  if (!(value > static_cast<double>(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(value) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int64_t>(std::nearbyint(value));
}

inline uint8_t blend(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t w00, int32_t w01, int32_t w10,
                     int32_t w11) {
  const int32_t sum = p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11;
  return static_cast<uint8_t>((sum + (1 << (kWeightBits - 1))) >> kWeightBits);
}

}  // namespace

void warpAffineToRgb(const PixelSource& source, const AffineMap& map, uint8_t* target, int32_t targetWidth,
                     int32_t targetHeight, uint8_t border) {
  const double* m = map.m;
  const int64_t lastX = source.width - 1;
  const int64_t lastY = source.height - 1;
  const int32_t r = source.red;
  const int32_t g = source.green;
  const int32_t b = source.blue;
  const int32_t step = source.pixelStep;
  const ptrdiff_t rowStep = source.rowStep;
  for (int32_t v = 0; v < targetHeight; ++v) {
    const int64_t rowX = roundSaturated((m[1] * v + m[2]) * kMapScale) + kRoundDelta;
    const int64_t rowY = roundSaturated((m[4] * v + m[5]) * kMapScale) + kRoundDelta;
    uint8_t* out = target + static_cast<ptrdiff_t>(v) * targetWidth * 3;
    for (int32_t u = 0; u < targetWidth; ++u, out += 3) {
      const int64_t fixedX = (rowX + roundSaturated(m[0] * u * kMapScale)) >> (kMapBits - kFractionBits);
      const int64_t fixedY = (rowY + roundSaturated(m[3] * u * kMapScale)) >> (kMapBits - kFractionBits);
      const int64_t x = fixedX >> kFractionBits;  // floor, also below zero
      const int64_t y = fixedY >> kFractionBits;
      const int32_t fx = static_cast<int32_t>(fixedX & (kFractions - 1));
      const int32_t fy = static_cast<int32_t>(fixedY & (kFractions - 1));
      // Each product is exact in 15 bits; the four sum to 1 << 15.
      const int32_t w00 = (kFractions - fx) * (kFractions - fy) * kFractions;
      const int32_t w01 = fx * (kFractions - fy) * kFractions;
      const int32_t w10 = (kFractions - fx) * fy * kFractions;
      const int32_t w11 = fx * fy * kFractions;
      if (x >= 0 && y >= 0 && x < lastX && y < lastY) {
        const uint8_t* p00 = source.base + y * rowStep + x * step;
        const uint8_t* p01 = p00 + step;
        const uint8_t* p10 = p00 + rowStep;
        const uint8_t* p11 = p10 + step;
        out[0] = blend(p00[r], p01[r], p10[r], p11[r], w00, w01, w10, w11);
        out[1] = blend(p00[g], p01[g], p10[g], p11[g], w00, w01, w10, w11);
        out[2] = blend(p00[b], p01[b], p10[b], p11[b], w00, w01, w10, w11);
        continue;
      }
      if (x < -1 || y < -1 || x > lastX || y > lastY) {
        out[0] = out[1] = out[2] = border;
        continue;
      }
      // On the edge: each neighbour inside the picture is read, the others are the border.
      const bool left = x >= 0, right = x + 1 <= lastX, top = y >= 0, bottom = y + 1 <= lastY;
      const uint8_t* p00 = left && top ? source.base + y * rowStep + x * step : nullptr;
      const uint8_t* p01 = right && top ? source.base + y * rowStep + (x + 1) * step : nullptr;
      const uint8_t* p10 = left && bottom ? source.base + (y + 1) * rowStep + x * step : nullptr;
      const uint8_t* p11 = right && bottom ? source.base + (y + 1) * rowStep + (x + 1) * step : nullptr;
      const int32_t offsets[3] = {r, g, b};
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t o = offsets[c];
        out[c] = blend(p00 ? p00[o] : border, p01 ? p01[o] : border, p10 ? p10[o] : border,
                       p11 ? p11[o] : border, w00, w01, w10, w11);
      }
    }
  }
}

}  // namespace fl
