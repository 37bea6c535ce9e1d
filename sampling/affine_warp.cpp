#include "affine_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Row parts whose every sample lies inside the picture, with the layout's offsets as constants.
// lastX: the picture's last column; 3-byte pixels near it are blended one byte at a time, since the
// vector path loads four bytes per pixel.
template <int32_t kRed, int32_t kGreen, int32_t kBlue, int32_t kStep>
void warpInsideRun(const uint8_t* base, ptrdiff_t rowStep, int32_t lastX, int64_t rowX, int64_t rowY,
                   const int64_t* columnX, const int64_t* columnY, int32_t count, uint8_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (2 * kFractionBits - 1));
#endif
  for (int32_t i = 0; i < count; ++i, out += 3) {
    const int32_t fixedX = static_cast<int32_t>((rowX + columnX[i]) >> (kMapBits - kFractionBits));
    const int32_t fixedY = static_cast<int32_t>((rowY + columnY[i]) >> (kMapBits - kFractionBits));
    const int32_t fx = fixedX & (kFractions - 1);
    const int32_t fy = fixedY & (kFractions - 1);
    const int32_t x = fixedX >> kFractionBits;
    const uint8_t* p00 = base + static_cast<ptrdiff_t>(fixedY >> kFractionBits) * rowStep +
                         static_cast<ptrdiff_t>(x) * kStep;
    const uint8_t* p10 = p00 + rowStep;
#if defined(__SSE2__)
    if (kStep == 4 || x + 2 <= lastX) {
      // The same sum as below, taken row by row: (32 - fx, fx) across, then (32 - fy, fy) down;
      // 32 * that sum is the four-weight sum, so the rounding is the same.
      const auto load = [](const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, sizeof(v));
        return _mm_cvtsi32_si128(v);
      };
      const __m128i across = _mm_set1_epi32((fx << 16) | (kFractions - fx));
      const __m128i down = _mm_set1_epi32((fy << 16) | (kFractions - fy));
      const __m128i top = _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(load(p00), load(p00 + kStep)), zero), across);
      const __m128i bottom =
          _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(load(p10), load(p10 + kStep)), zero), across);
      const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(top, top), _mm_packs_epi32(bottom, bottom));
      const __m128i sum = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, down), half), 2 * kFractionBits);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
      const uint32_t channels = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
      out[0] = static_cast<uint8_t>(channels >> (8 * kRed));
      out[1] = static_cast<uint8_t>(channels >> (8 * kGreen));
      out[2] = static_cast<uint8_t>(channels >> (8 * kBlue));
      continue;
    }
#else
    (void)lastX;
#endif
    const int32_t w00 = (kFractions - fx) * (kFractions - fy) * kFractions;
    const int32_t w01 = fx * (kFractions - fy) * kFractions;
    const int32_t w10 = (kFractions - fx) * fy * kFractions;
    const int32_t w11 = fx * fy * kFractions;
    out[0] = blend(p00[kRed], p00[kStep + kRed], p10[kRed], p10[kStep + kRed], w00, w01, w10, w11);
    out[1] = blend(p00[kGreen], p00[kStep + kGreen], p10[kGreen], p10[kStep + kGreen], w00, w01, w10, w11);
    out[2] = blend(p00[kBlue], p00[kStep + kBlue], p10[kBlue], p10[kStep + kBlue], w00, w01, w10, w11);
  }
}

using InsideRun = void (*)(const uint8_t*, ptrdiff_t, int32_t, int64_t, int64_t, const int64_t*, const int64_t*,
                           int32_t, uint8_t*);

InsideRun insideRunFor(const PixelSource& source) {
  if (source.pixelStep == 4) {
    return source.red == 0 ? warpInsideRun<0, 1, 2, 4> : warpInsideRun<2, 1, 0, 4>;
  }
  return source.red == 0 ? warpInsideRun<0, 1, 2, 3> : warpInsideRun<2, 1, 0, 3>;
}

// One target pixel anywhere: neighbours outside the picture count as the border.
void warpPixel(const PixelSource& source, int64_t fixedX, int64_t fixedY, uint8_t border, uint8_t* out) {
  const int64_t lastX = source.width - 1;
  const int64_t lastY = source.height - 1;
  const int64_t x = fixedX >> kFractionBits;  // floor, also below zero
  const int64_t y = fixedY >> kFractionBits;
  if (x < -1 || y < -1 || x > lastX || y > lastY) {
    out[0] = out[1] = out[2] = border;
    return;
  }
  const int32_t fx = static_cast<int32_t>(fixedX & (kFractions - 1));
  const int32_t fy = static_cast<int32_t>(fixedY & (kFractions - 1));
  // Each product is exact in 15 bits; the four sum to 1 << 15.
  const int32_t w00 = (kFractions - fx) * (kFractions - fy) * kFractions;
  const int32_t w01 = fx * (kFractions - fy) * kFractions;
  const int32_t w10 = (kFractions - fx) * fy * kFractions;
  const int32_t w11 = fx * fy * kFractions;
  const bool left = x >= 0, right = x + 1 <= lastX, top = y >= 0, bottom = y + 1 <= lastY;
  const uint8_t* p00 = left && top ? source.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)) : nullptr;
  const uint8_t* p01 = right && top ? source.pixel(static_cast<int32_t>(x + 1), static_cast<int32_t>(y)) : nullptr;
  const uint8_t* p10 = left && bottom ? source.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y + 1)) : nullptr;
  const uint8_t* p11 =
      right && bottom ? source.pixel(static_cast<int32_t>(x + 1), static_cast<int32_t>(y + 1)) : nullptr;
  const int32_t offsets[3] = {source.red, source.green, source.blue};
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t o = offsets[c];
    out[c] = blend(p00 ? p00[o] : border, p01 ? p01[o] : border, p10 ? p10[o] : border, p11 ? p11[o] : border,
                   w00, w01, w10, w11);
  }
}

}  // namespace

void warpAffineToRgb(const PixelSource& source, const AffineMap& map, uint8_t* target, int32_t targetWidth,
                     int32_t targetHeight, uint8_t border) {
  const double* m = map.m;
  const InsideRun insideRun = insideRunFor(source);
  // Samples whose 2 x 2 neighbourhood lies in the picture: x in [0, width - 1), y in [0, height - 1),
  // in 1/32 pixel.
  const int64_t insideX = static_cast<int64_t>(source.width - 1) << kFractionBits;
  const int64_t insideY = static_cast<int64_t>(source.height - 1) << kFractionBits;
  const auto inside = [&](int64_t fx, int64_t fy) { return fx >= 0 && fy >= 0 && fx < insideX && fy < insideY; };
  // The target is sampled in strips of kBlock columns, each top to bottom: a strip reads a narrow
  // band of picture rows, whose cache lines serve the next target rows too (a whole target row of a
  // turned crop would touch a few pixels of many picture rows). The column terms of the map are the
  // same on every row: rounded once per strip.
  constexpr int32_t kBlock = 32;
  int64_t columnX[kBlock];
  int64_t columnY[kBlock];
  for (int32_t blockStart = 0; blockStart < targetWidth; blockStart += kBlock) {
    const int32_t blockWidth = std::min(kBlock, targetWidth - blockStart);
    for (int32_t i = 0; i < blockWidth; ++i) {
      const int32_t u = blockStart + i;
      columnX[i] = roundSaturated(m[0] * u * kMapScale);
      columnY[i] = roundSaturated(m[3] * u * kMapScale);
    }
    for (int32_t v = 0; v < targetHeight; ++v) {
      const int64_t rowX = roundSaturated((m[1] * v + m[2]) * kMapScale) + kRoundDelta;
      const int64_t rowY = roundSaturated((m[4] * v + m[5]) * kMapScale) + kRoundDelta;
      uint8_t* out = target + (static_cast<ptrdiff_t>(v) * targetWidth + blockStart) * 3;
      constexpr int32_t kShift = kMapBits - kFractionBits;
      const auto fixedX = [&](int32_t i) { return (rowX + columnX[i]) >> kShift; };
      const auto fixedY = [&](int32_t i) { return (rowY + columnY[i]) >> kShift; };
      // The samples of a row lie on a line and the rounded column terms are monotonic, so the
      // inside part of a row is one run: found from both ends, then sampled without checks.
      int32_t first = 0;
      while (first < blockWidth && !inside(fixedX(first), fixedY(first))) {
        warpPixel(source, fixedX(first), fixedY(first), border, out + 3 * first);
        ++first;
      }
      int32_t end = blockWidth;
      while (end > first && !inside(fixedX(end - 1), fixedY(end - 1))) {
        --end;
        warpPixel(source, fixedX(end), fixedY(end), border, out + 3 * end);
      }
      if (end > first) {
        insideRun(source.base, source.rowStep, source.width - 1, rowX, rowY, columnX + first, columnY + first,
                  end - first, out + 3 * first);
      }
    }
  }
}

}  // namespace fl
