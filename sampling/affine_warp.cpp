#include "affine_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#define FL_WARP_AVX2 1
#include <immintrin.h>
#else
#define FL_WARP_AVX2 0
#endif

namespace fl {

namespace {

// cv::warpAffine's fixed point: the map is evaluated in 1/1024 pixel, then kept to 1/32 pixel.
constexpr int32_t kFractionBits = 5;
constexpr int32_t kFractions = 1 << kFractionBits;
constexpr int32_t kMapBits = 10;
constexpr int32_t kMapShift = kMapBits - kFractionBits;
constexpr double kMapScale = 1 << kMapBits;
constexpr int64_t kRoundDelta = (1 << kMapBits) / kFractions / 2;
constexpr int32_t kWeightBits = 15;

// Terms of the map in 1/1024 pixel are kept within +-2^50: far beyond any coordinate of a picture
// (sides below 2^31 pixels, 2^41 in 1/1024), so that every coordinate that can land in the picture
// is exact, and the sum of two terms cannot overflow. Within 32 bits this is OpenCV's
// saturate_cast<int>(double); it differs only for coordinates beyond 2^21 pixels, which OpenCV's
// 32-bit arithmetic cannot reach at all.
constexpr double kTermLimit = static_cast<double>(int64_t{1} << 50);

// Round to nearest, ties to even, saturated to +-kTermLimit; NaN as 0.
int64_t roundSaturated(double value) {
  if (!(value > -kTermLimit)) return std::isnan(value) ? 0 : static_cast<int64_t>(-kTermLimit);
  if (value >= kTermLimit) return static_cast<int64_t>(kTermLimit);
  return static_cast<int64_t>(std::nearbyint(value));
}

inline uint8_t blend(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t w00, int32_t w01, int32_t w10,
                     int32_t w11) {
  const int32_t sum = p00 * w00 + p01 * w01 + p10 * w10 + p11 * w11;
  return static_cast<uint8_t>((sum + (1 << (kWeightBits - 1))) >> kWeightBits);
}

// Where one target pixel's red, green and blue go.
inline void store(uint8_t* out, uint8_t red, uint8_t green, uint8_t blue, const InputScaling&) {
  out[0] = red;
  out[1] = green;
  out[2] = blue;
}

// One subtraction and one multiplication per value, as the network runner's own conversion.
inline void store(float* out, uint8_t red, uint8_t green, uint8_t blue, const InputScaling& scaling) {
  out[0] = (static_cast<float>(red) - scaling.mean[0]) * scaling.scale[0];
  out[1] = (static_cast<float>(green) - scaling.mean[1]) * scaling.scale[1];
  out[2] = (static_cast<float>(blue) - scaling.mean[2]) * scaling.scale[2];
}

// The coordinates of one row of a strip: the row's terms of the map and the strip's column terms,
// in 1/1024 pixel.
struct RowSamples {
  int64_t rowX;
  int64_t rowY;
  const int64_t* columnX;
  const int64_t* columnY;
};

// Row parts whose every sample lies inside the picture (2 x 2 neighbourhood included). With kStep
// 3 or 4 the layout's offsets are constants; kStep 0 reads them from the source (any pixel step).
template <typename T, int32_t kRed, int32_t kGreen, int32_t kBlue, int32_t kStep>
void insideRunPortable(const PixelSource& source, const RowSamples& row, int32_t first, int32_t count, T* out,
                       const InputScaling& scaling) {
  const ptrdiff_t step = kStep != 0 ? kStep : source.pixelStep;
  const int32_t red = kStep != 0 ? kRed : source.red;
  const int32_t green = kStep != 0 ? kGreen : source.green;
  const int32_t blue = kStep != 0 ? kBlue : source.blue;
  out += 3 * static_cast<ptrdiff_t>(first);
  for (int32_t i = first; i < first + count; ++i, out += 3) {
    // In 1/32 pixel: 64 bits, as pictures may be more than 2^26 pixels long.
    const int64_t fixedX = (row.rowX + row.columnX[i]) >> kMapShift;
    const int64_t fixedY = (row.rowY + row.columnY[i]) >> kMapShift;
    const int32_t fx = static_cast<int32_t>(fixedX & (kFractions - 1));
    const int32_t fy = static_cast<int32_t>(fixedY & (kFractions - 1));
    const uint8_t* p00 = source.base + static_cast<ptrdiff_t>(fixedY >> kFractionBits) * source.rowStep +
                         static_cast<ptrdiff_t>(fixedX >> kFractionBits) * step;
    const uint8_t* p10 = p00 + source.rowStep;
    // Each product is exact in 15 bits; the four sum to 1 << 15.
    const int32_t w00 = (kFractions - fx) * (kFractions - fy) * kFractions;
    const int32_t w01 = fx * (kFractions - fy) * kFractions;
    const int32_t w10 = (kFractions - fx) * fy * kFractions;
    const int32_t w11 = fx * fy * kFractions;
    store(out, blend(p00[red], p00[step + red], p10[red], p10[step + red], w00, w01, w10, w11),
          blend(p00[green], p00[step + green], p10[green], p10[step + green], w00, w01, w10, w11),
          blend(p00[blue], p00[step + blue], p10[blue], p10[step + blue], w00, w01, w10, w11), scaling);
  }
}

template <typename T>
using InsideRun = void (*)(const PixelSource&, const RowSamples&, int32_t, int32_t, T*, const InputScaling&);

template <typename T>
InsideRun<T> portableRunFor(const PixelSource& source) {
  const bool redFirst = source.red == 0 && source.green == 1 && source.blue == 2;
  const bool blueFirst = source.red == 2 && source.green == 1 && source.blue == 0;
  if (source.pixelStep == 4 && redFirst) return insideRunPortable<T, 0, 1, 2, 4>;
  if (source.pixelStep == 4 && blueFirst) return insideRunPortable<T, 2, 1, 0, 4>;
  if (source.pixelStep == 3 && redFirst) return insideRunPortable<T, 0, 1, 2, 3>;
  if (source.pixelStep == 3 && blueFirst) return insideRunPortable<T, 2, 1, 0, 3>;
  return insideRunPortable<T, 0, 0, 0, 0>;
}

// One target pixel anywhere: neighbours outside the picture count as the border.
template <typename T>
void warpPixel(const PixelSource& source, int64_t fixedX, int64_t fixedY, uint8_t border, T* out,
               const InputScaling& scaling) {
  const int64_t lastX = source.width - 1;
  const int64_t lastY = source.height - 1;
  const int64_t x = fixedX >> kFractionBits;  // floor, also below zero
  const int64_t y = fixedY >> kFractionBits;
  if (x < -1 || y < -1 || x > lastX || y > lastY) {
    store(out, border, border, border, scaling);
    return;
  }
  const int32_t fx = static_cast<int32_t>(fixedX & (kFractions - 1));
  const int32_t fy = static_cast<int32_t>(fixedY & (kFractions - 1));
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
  uint8_t channels[3];
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t o = offsets[c];
    channels[c] = blend(p00 ? p00[o] : border, p01 ? p01[o] : border, p10 ? p10[o] : border,
                        p11 ? p11[o] : border, w00, w01, w10, w11);
  }
  store(out, channels[0], channels[1], channels[2], scaling);
}

#if FL_WARP_AVX2

#define FL_AVX2_FUNCTION __attribute__((target("avx2,fma")))

bool processorRunsAvx2() {
  static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return runs;
}

// What the vector run needs of the picture's layout, made once per warp.
struct PairLayout {
  // Within an 8-byte load the left pixel starts at byte `left`, its neighbour at `right` (with step
  // -4 the neighbour comes first in memory). The shuffle pairs each channel's two bytes, red, green,
  // blue, then zeros, for both loads of each 128-bit half.
  alignas(32) int8_t pairSelect[32];
  float mean[4];
  float scale[4];
  const uint8_t* top;     // where the load of picture pixel (0, 0) and its neighbour starts
  const uint8_t* bottom;  // the same one row down
};

PairLayout pairLayoutFor(const PixelSource& source, const InputScaling& scaling) {
  PairLayout layout{};
  const int32_t step = source.pixelStep;
  const int32_t left = step < 0 ? -step : 0;
  const int32_t right = step < 0 ? 0 : step;
  const int32_t channels[3] = {source.red, source.green, source.blue};
  for (int32_t quarter = 0; quarter < 4; ++quarter) {
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t load = 8 * (quarter % 2);
      layout.pairSelect[8 * quarter + 2 * c] = c < 3 ? static_cast<int8_t>(load + left + channels[c]) : -1;
      layout.pairSelect[8 * quarter + 2 * c + 1] = c < 3 ? static_cast<int8_t>(load + right + channels[c]) : -1;
    }
  }
  for (int32_t c = 0; c < 3; ++c) {
    layout.mean[c] = scaling.mean[c];
    layout.scale[c] = scaling.scale[c];
  }
  layout.top = source.base + (step < 0 ? step : 0);
  layout.bottom = layout.top + source.rowStep;
  return layout;
}

// Eight bytes from each of four addresses: a pixel and its right neighbour in one load.
FL_AVX2_FUNCTION inline __m256i loadPairs(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
  const auto two = [](const uint8_t* first, const uint8_t* second) FL_AVX2_FUNCTION {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(second)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(two(a, b)), two(c, d), 1);
}

// Four pixels' red, green, blue and a zero as 32-bit lanes, each (pixel 0 | pixel 2) or
// (pixel 1 | pixel 3) of the four whose pairs `top` and `bottom` hold: the portable code's sums,
// across with 8-bit weights, then down with 16-bit ones, then rounded, exactly as there.
FL_AVX2_FUNCTION inline void blendFour(__m256i top, __m256i bottom, __m256i select, __m256i across, __m256i downEven,
                                       __m256i downOdd, __m256i& even, __m256i& odd) {
  const __m256i upper = _mm256_maddubs_epi16(_mm256_shuffle_epi8(top, select), across);
  const __m256i lower = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, select), across);
  const __m256i half = _mm256_set1_epi32(1 << (2 * kFractionBits - 1));
  even = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(upper, lower), downEven), half), 2 * kFractionBits);
  odd = _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(upper, lower), downOdd), half), 2 * kFractionBits);
}

// Four pixels' values (red, green, blue, 0) in 32-bit lanes, held as (pixel 0 | pixel 2) and
// (pixel 1 | pixel 3), -> the target. In address order, each pixel but the group's last stored four
// values wide, the fourth overwritten by the next pixel's store.
FL_AVX2_FUNCTION inline void storeFour(float* out, __m256i even, __m256i odd, __m256 mean, __m256 scale, bool last) {
  const __m256 a = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(even), mean), scale);
  const __m256 b = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(odd), mean), scale);
  _mm_storeu_ps(out, _mm256_castps256_ps128(a));
  _mm_storeu_ps(out + 3, _mm256_castps256_ps128(b));
  _mm_storeu_ps(out + 6, _mm256_extractf128_ps(a, 1));
  const __m128 lastPixel = _mm256_extractf128_ps(b, 1);
  if (!last) {
    _mm_storeu_ps(out + 9, lastPixel);
    return;
  }
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 9), lastPixel);
  _mm_store_ss(out + 11, _mm_movehl_ps(lastPixel, lastPixel));
}

FL_AVX2_FUNCTION inline void storeFour(uint8_t* out, __m256i even, __m256i odd, __m256, __m256, bool last) {
  // Bytes per 128-bit half: pixel 0, pixel 1 (low half); pixel 2, pixel 3 (high half).
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(even, odd), _mm256_setzero_si256());
  const __m128i low = _mm256_castsi256_si128(packed), high = _mm256_extracti128_si256(packed, 1);
  const int32_t pixels[4] = {_mm_cvtsi128_si32(low), _mm_extract_epi32(low, 1), _mm_cvtsi128_si32(high),
                             _mm_extract_epi32(high, 1)};
  for (int32_t k = 0; k < 4; ++k) std::memcpy(out + 3 * k, &pixels[k], last && k == 3 ? 3 : 4);
}

// The inside run eight samples at a time: each sample's pixel and right neighbour in one 8-byte
// load per row (pixel steps 3, 4 or -4; with -4 the neighbour comes first in memory). The load of
// a 3-byte pixel pair reaches two bytes into the next pixel, so with step 3 a group whose right
// neighbour is the row's last pixel takes the portable code. The caller has checked that every
// coordinate inside the picture and every byte offset from the base fit in 32 bits (avx2Reaches).
template <typename T>
FL_AVX2_FUNCTION void insideRunAvx2(const PixelSource& source, const PairLayout& layout, const RowSamples& row,
                                    const int32_t* columnX32, const int32_t* columnY32, InsideRun<T> portable,
                                    int32_t first, int32_t count, T* out, const InputScaling& scaling) {
  const int32_t step = source.pixelStep;
  // Only the low 32 bits of the terms: their sum is a coordinate inside the picture, below 2^31.
  const __m256i rowX = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(row.rowX)));
  const __m256i rowY = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(row.rowY)));
  const __m256i rowStep = _mm256_set1_epi32(static_cast<int32_t>(source.rowStep));
  const __m256i pixelStep = _mm256_set1_epi32(step);
  const __m256i fraction = _mm256_set1_epi32(kFractions - 1);
  const __m256i whole = _mm256_set1_epi32(kFractions);
  const __m256i lastLeftForThree = _mm256_set1_epi32(source.width - 3);
  const __m256i select = _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.pairSelect));
  const __m256 mean = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(layout.mean));
  const __m256 scale = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(layout.scale));
  const uint8_t* top = layout.top;
  const uint8_t* bottom = layout.bottom;
  alignas(32) int32_t offsets[8];
  int32_t i = first;
  for (; i + 8 <= first + count; i += 8) {
    const __m256i fixedX = _mm256_srai_epi32(
        _mm256_add_epi32(rowX, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnX32 + i))), kMapShift);
    const __m256i fixedY = _mm256_srai_epi32(
        _mm256_add_epi32(rowY, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnY32 + i))), kMapShift);
    const __m256i x = _mm256_srai_epi32(fixedX, kFractionBits);
    const __m256i y = _mm256_srai_epi32(fixedY, kFractionBits);
    if (step == 3) {
      const __m256i nearEnd = _mm256_cmpgt_epi32(x, lastLeftForThree);
      if (!_mm256_testz_si256(nearEnd, nearEnd)) {
        portable(source, row, i, 8, out, scaling);
        continue;
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                       _mm256_add_epi32(_mm256_mullo_epi32(y, rowStep), _mm256_mullo_epi32(x, pixelStep)));
    // Weights as byte pairs (32 - fx, fx), four times per pixel; (32 - fy, fy) as 16-bit pairs.
    const __m256i fx = _mm256_and_si256(fixedX, fraction);
    const __m256i fy = _mm256_and_si256(fixedY, fraction);
    const __m256i acrossPair = _mm256_or_si256(_mm256_slli_epi32(fx, 8), _mm256_sub_epi32(whole, fx));
    const __m256i across = _mm256_or_si256(acrossPair, _mm256_slli_epi32(acrossPair, 16));
    const __m256i down = _mm256_or_si256(_mm256_slli_epi32(fy, 16), _mm256_sub_epi32(whole, fy));
    __m256i values[4];  // pixels (0 | 2), (1 | 3), (4 | 6), (5 | 7)
    for (int32_t quad = 0; quad < 2; ++quad) {
      const int32_t* o = offsets + 4 * quad;
      const int32_t k = 4 * quad;
      // Pixel k + j's weights: across in both of its 64-bit quarters, down in all of its 128-bit half.
      const __m256i acrossLanes = _mm256_setr_epi32(k, k, k + 1, k + 1, k + 2, k + 2, k + 3, k + 3);
      const __m256i evenLanes = _mm256_setr_epi32(k, k, k, k, k + 2, k + 2, k + 2, k + 2);
      const __m256i oddLanes = _mm256_add_epi32(evenLanes, _mm256_set1_epi32(1));
      blendFour(loadPairs(top + o[0], top + o[1], top + o[2], top + o[3]),
                loadPairs(bottom + o[0], bottom + o[1], bottom + o[2], bottom + o[3]), select,
                _mm256_permutevar8x32_epi32(across, acrossLanes), _mm256_permutevar8x32_epi32(down, evenLanes),
                _mm256_permutevar8x32_epi32(down, oddLanes), values[2 * quad], values[2 * quad + 1]);
    }
    T* target = out + 3 * static_cast<ptrdiff_t>(i);
    storeFour(target, values[0], values[1], mean, scale, false);
    storeFour(target + 12, values[2], values[3], mean, scale, true);
  }
  if (i < first + count) portable(source, row, i, first + count - i, out, scaling);
}

// The vector run computes in 32-bit lanes. A coordinate of an inside sample, in 1/1024 pixel, lies in
// [0, (side - 1) << 10) and must stay below 2^31 (sides up to 2^21 + 1 pixels); the byte offsets
// from the base must reach every byte of the buffer. Longer pictures and longer rows take the
// portable code, which computes both in 64 bits.
bool avx2Reaches(const PixelSource& source) {
  const int64_t longerSide = std::max(source.width, source.height);
  if (((longerSide - 1) << kMapBits) > (int64_t{1} << 31)) return false;
  const int64_t rowBytes = std::abs(static_cast<int64_t>(source.rowStep));
  if (rowBytes >= std::numeric_limits<int32_t>::max()) return false;
  const int64_t span = (rowBytes + 8) * source.height + std::abs(static_cast<int64_t>(source.pixelStep)) * source.width;
  return span < std::numeric_limits<int32_t>::max();
}

#else

bool processorRunsAvx2() { return false; }

#endif

// A network ran since the frame was last read, so the picture is mostly out of the caches when a
// crop is taken, and the warp's rows, turned and scaled against the picture's, read it in an order
// that leaves each miss waiting on its own. When the picture's region under the target is not much
// larger than the target, one read of each of its cache lines in memory order first brings it in at
// streaming speed (about a fifth of a face crop's time on a frame out of the caches).
void readRegionAhead(const PixelSource& source, const AffineMap& map, int32_t targetWidth, int32_t targetHeight) {
  constexpr int64_t kLine = 64;
  double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
  for (const double u : {0.0, static_cast<double>(targetWidth - 1)}) {
    for (const double v : {0.0, static_cast<double>(targetHeight - 1)}) {
      const double x = map.m[0] * u + map.m[1] * v + map.m[2];
      const double y = map.m[3] * u + map.m[4] * v + map.m[5];
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Both neighbours of every sample; nothing outside the picture.
  if (!(left <= source.width && right >= -1.0 && top <= source.height && bottom >= -1.0)) return;
  // Clamped while still in double: the map may reach far outside int64.
  const int64_t x0 = static_cast<int64_t>(std::floor(std::max(left, 0.0)));
  const int64_t x1 =
      std::min<int64_t>(source.width - 1, static_cast<int64_t>(std::floor(std::min(right, 1.0 * source.width))) + 1);
  const int64_t y0 = static_cast<int64_t>(std::floor(std::max(top, 0.0)));
  const int64_t y1 =
      std::min<int64_t>(source.height - 1, static_cast<int64_t>(std::floor(std::min(bottom, 1.0 * source.height))) + 1);
  if (x0 > x1 || y0 > y1) return;
  const int64_t step = std::abs(static_cast<int64_t>(source.pixelStep));
  const int64_t rowBytes = (x1 - x0 + 1) * step;
  const int64_t lines = (y1 - y0 + 1) * (rowBytes / kLine + 1);
  if (lines > static_cast<int64_t>(targetWidth) * targetHeight) return;
  uint32_t sum = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t* a = source.pixel(static_cast<int32_t>(x0), static_cast<int32_t>(y));
    const uint8_t* b = source.pixel(static_cast<int32_t>(x1), static_cast<int32_t>(y));
    const uint8_t* first = std::min(a, b);
    for (int64_t offset = 0; offset < rowBytes; offset += kLine) sum += first[offset];
    sum += first[rowBytes - 1];
  }
  // Kept, so that the reads are not left out.
  asm volatile("" : : "r"(sum));
}

template <typename T>
void warpAffine(const PixelSource& source, const AffineMap& map, T* target, int32_t targetWidth,
                int32_t targetHeight, uint8_t border, const InputScaling& scaling, WarpPath path) {
  const double* m = map.m;
  const InsideRun<T> portableRun = portableRunFor<T>(source);
  readRegionAhead(source, map, targetWidth, targetHeight);
#if FL_WARP_AVX2
  const bool vector = path == WarpPath::Avx2 && processorRunsAvx2() &&
                      (source.pixelStep == 3 || source.pixelStep == 4 || source.pixelStep == -4) &&
                      avx2Reaches(source);
  const PairLayout pairLayout = vector ? pairLayoutFor(source, scaling) : PairLayout{};
#else
  (void)path;
#endif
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
#if FL_WARP_AVX2
  int32_t columnX32[kBlock];
  int32_t columnY32[kBlock];
#endif
  for (int32_t blockStart = 0; blockStart < targetWidth; blockStart += kBlock) {
    const int32_t blockWidth = std::min(kBlock, targetWidth - blockStart);
    for (int32_t i = 0; i < blockWidth; ++i) {
      const int32_t u = blockStart + i;
      columnX[i] = roundSaturated(m[0] * u * kMapScale);
      columnY[i] = roundSaturated(m[3] * u * kMapScale);
#if FL_WARP_AVX2
      columnX32[i] = static_cast<int32_t>(static_cast<uint32_t>(columnX[i]));
      columnY32[i] = static_cast<int32_t>(static_cast<uint32_t>(columnY[i]));
#endif
    }
    for (int32_t v = 0; v < targetHeight; ++v) {
      const RowSamples row{roundSaturated((m[1] * v + m[2]) * kMapScale) + kRoundDelta,
                           roundSaturated((m[4] * v + m[5]) * kMapScale) + kRoundDelta, columnX, columnY};
      T* out = target + (static_cast<ptrdiff_t>(v) * targetWidth + blockStart) * 3;
      const auto fixedX = [&](int32_t i) { return (row.rowX + columnX[i]) >> kMapShift; };
      const auto fixedY = [&](int32_t i) { return (row.rowY + columnY[i]) >> kMapShift; };
      // The samples of a row lie on a line and the rounded column terms are monotonic, so the
      // inside part of a row is one run: found from both ends, then sampled without checks.
      int32_t first = 0;
      while (first < blockWidth && !inside(fixedX(first), fixedY(first))) {
        warpPixel(source, fixedX(first), fixedY(first), border, out + 3 * first, scaling);
        ++first;
      }
      int32_t end = blockWidth;
      while (end > first && !inside(fixedX(end - 1), fixedY(end - 1))) {
        --end;
        warpPixel(source, fixedX(end), fixedY(end), border, out + 3 * end, scaling);
      }
      if (end <= first) continue;
#if FL_WARP_AVX2
      if (vector) {
        insideRunAvx2<T>(source, pairLayout, row, columnX32, columnY32, portableRun, first, end - first, out,
                         scaling);
        continue;
      }
#endif
      portableRun(source, row, first, end - first, out, scaling);
    }
  }
}

}  // namespace

WarpPath fastestWarpPath() { return processorRunsAvx2() ? WarpPath::Avx2 : WarpPath::Portable; }

void warpAffineToRgb(const PixelSource& source, const AffineMap& map, uint8_t* target, int32_t targetWidth,
                     int32_t targetHeight, uint8_t border, WarpPath path) {
  warpAffine(source, map, target, targetWidth, targetHeight, border, InputScaling{}, path);
}

void warpAffineToScaledRgb(const PixelSource& source, const AffineMap& map, float* target, int32_t targetWidth,
                           int32_t targetHeight, uint8_t border, const InputScaling& scaling, WarpPath path) {
  warpAffine(source, map, target, targetWidth, targetHeight, border, scaling, path);
}

}  // namespace fl
