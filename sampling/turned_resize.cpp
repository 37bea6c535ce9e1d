#include "turned_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fl {

namespace {

// Weights are fractions of 2048; the vertical pass works on them in 16-bit lanes.
constexpr int32_t kWeightBits = 11;
constexpr float kWeightScale = static_cast<float>(1 << kWeightBits);

// Source coordinate of output index `index` for a scale of `scale` source pixels per output pixel,
// computed in double and kept in float, as the reference resize does.
float sourceCoordinate(int32_t index, double scale) {
  return static_cast<float>((index + 0.5) * scale - 0.5);
}

// Rounds half to even, as a float-to-short conversion of the reference does.
int32_t roundWeight(float weight) { return static_cast<int32_t>(std::nearbyint(weight * kWeightScale)); }

// One output byte from two horizontally resized values (already shifted down 4 bits): the
// reference's vector arithmetic (high half of the 16 x 16-bit products, +2, shift 2), which
// truncates twice and so differs from a plain rounded division in the last bit.
inline uint8_t blendRows(int16_t upper, int16_t lower, int16_t upperWeight, int16_t lowerWeight) {
  // Written on 16-bit values so that the compiler takes the high-half multiply the arithmetic is.
  const int16_t a = static_cast<int16_t>((int32_t{upper} * int32_t{upperWeight}) >> 16);
  const int16_t b = static_cast<int16_t>((int32_t{lower} * int32_t{lowerWeight}) >> 16);
  const int16_t sum = static_cast<int16_t>((a + b + 2) >> 2);
  return static_cast<uint8_t>(sum > 255 ? 255 : sum);
}

bool rowInside(const TurnedFrame& frame, int64_t row) { return row >= 0 && row < frame.height; }

}  // namespace

bool TurnedResize::sample(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth,
                          int32_t outHeight, uint8_t* out) {
  if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 || region.width <= 0 ||
      region.height <= 0 || outWidth <= 0 || outHeight <= 0 || out == nullptr) {
    return false;
  }
  // The reference takes an exact halving on both axes as a 2 x 2 area average instead.
  if (static_cast<int64_t>(outWidth) * 2 == region.width && static_cast<int64_t>(outHeight) * 2 == region.height) {
    sampleHalf(frame, region, outWidth, outHeight, out);
  } else {
    sampleBilinear(frame, region, outWidth, outHeight, out);
  }
  return true;
}

void TurnedResize::prepareColumns(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth) {
  columns_.resize(static_cast<size_t>(outWidth));
  const double scale = 1.0 / (static_cast<double>(outWidth) / region.width);
  for (int32_t dx = 0; dx < outWidth; ++dx) {
    float fx = sourceCoordinate(dx, scale);
    int64_t sx = static_cast<int64_t>(std::floor(fx));
    fx -= static_cast<float>(sx);
    // Horizontally the reference clamps the position, weight included, to the region's edges.
    if (sx < 0) {
      fx = 0.0f;
      sx = 0;
    }
    if (sx >= region.width - 1) {
      fx = 0.0f;
      sx = region.width - 1;
    }
    ColumnTap& tap = columns_[static_cast<size_t>(dx)];
    tap.firstWeight = roundWeight(1.0f - fx);
    tap.secondWeight = roundWeight(fx);
    // Black outside the frame: weight 0 on some pixel inside.
    const auto place = [&](int64_t regionColumn, int32_t& offset, int32_t& weight) {
      const int64_t column = region.left + regionColumn;
      if (column < 0 || column >= frame.width) {
        offset = 0;
        weight = 0;
      } else {
        offset = static_cast<int32_t>((frame.width - 1 - column) * 4);
      }
    };
    place(sx, tap.first, tap.firstWeight);
    if (sx + 1 < region.width) {
      place(sx + 1, tap.second, tap.secondWeight);
    } else {
      tap.second = tap.first;  // weight 0 here: the position is clamped to the last column
      tap.secondWeight = 0;
    }
  }
}

void TurnedResize::resizeRow(const TurnedFrame& frame, const SampleRegion& region, int64_t regionRow,
                             int16_t* row) const {
  const int64_t turnedRow = region.top + regionRow;
  const size_t count = columns_.size();
  if (!rowInside(frame, turnedRow)) {
    std::fill(row, row + count * 3, int16_t{0});
    return;
  }
  const uint8_t* hostRow = frame.pixelAt(turnedRow, frame.width - 1);  // first byte of the host row
  const ColumnTap* tap = columns_.data();
  size_t dx = 0;
#if defined(__SSE2__)
  // Both pixels' bytes interleaved in 16-bit lanes and weighed pairwise in one multiply-add: lanes
  // 0..2 are bytes 0, 1, 2 (blue, green, red). Four values are stored, the fourth landing where the
  // next pixel's red goes, so the last pixel is left to the plain loop below.
  static_assert(kRedByte == 2 && kGreenByte == 1 && kBlueByte == 0, "lane order");
  const __m128i zero = _mm_setzero_si128();
  for (; dx + 1 < count; ++dx, ++tap, row += 3) {
    int32_t p, q;
    std::memcpy(&p, hostRow + tap->first, sizeof p);
    std::memcpy(&q, hostRow + tap->second, sizeof q);
    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), _mm_cvtsi32_si128(q));
    const __m128i pairs = _mm_unpacklo_epi8(bytes, zero);
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(tap->secondWeight) << 16) |
                                                                static_cast<uint32_t>(tap->firstWeight)));
    const __m128i sums = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 4);
    const __m128i values = _mm_shufflelo_epi16(_mm_packs_epi32(sums, sums), _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), values);
  }
#endif
  for (; dx < count; ++dx, ++tap, row += 3) {
    const uint8_t* p = hostRow + tap->first;
    const uint8_t* q = hostRow + tap->second;
    const int32_t w0 = tap->firstWeight, w1 = tap->secondWeight;
    row[0] = static_cast<int16_t>((p[kRedByte] * w0 + q[kRedByte] * w1) >> 4);
    row[1] = static_cast<int16_t>((p[kGreenByte] * w0 + q[kGreenByte] * w1) >> 4);
    row[2] = static_cast<int16_t>((p[kBlueByte] * w0 + q[kBlueByte] * w1) >> 4);
  }
}

void TurnedResize::sampleBilinear(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth,
                                  int32_t outHeight, uint8_t* out) {
  prepareColumns(frame, region, outWidth);
  const size_t rowValues = static_cast<size_t>(outWidth) * 3;
  int64_t cached[2] = {-1, -1};  // region row held by rows_[k]
  for (int k = 0; k < 2; ++k) rows_[k].resize(rowValues);
  const double scale = 1.0 / (static_cast<double>(outHeight) / region.height);
  for (int32_t dy = 0; dy < outHeight; ++dy) {
    float fy = sourceCoordinate(dy, scale);
    const int64_t sy = static_cast<int64_t>(std::floor(fy));
    fy -= static_cast<float>(sy);
    // Vertically the reference keeps the weights and clamps only the rows it reads.
    const int16_t upperWeight = static_cast<int16_t>(roundWeight(1.0f - fy));
    const int16_t lowerWeight = static_cast<int16_t>(roundWeight(fy));
    const int64_t wanted[2] = {std::clamp<int64_t>(sy, 0, region.height - 1),
                               std::clamp<int64_t>(sy + 1, 0, region.height - 1)};
    // Consecutive output rows mostly share source rows: keep the two latest horizontal results.
    if (cached[0] != wanted[0] && cached[1] == wanted[0]) {
      std::swap(rows_[0], rows_[1]);
      std::swap(cached[0], cached[1]);
    }
    for (int k = 0; k < 2; ++k) {
      if (cached[k] != wanted[k]) {
        resizeRow(frame, region, wanted[k], rows_[k].data());
        cached[k] = wanted[k];
      }
    }
    const int16_t* upper = rows_[0].data();
    const int16_t* lower = rows_[1].data();
    uint8_t* target = out + static_cast<size_t>(dy) * rowValues;
    for (size_t i = 0; i < rowValues; ++i) target[i] = blendRows(upper[i], lower[i], upperWeight, lowerWeight);
  }
}

void TurnedResize::sampleHalf(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth,
                              int32_t outHeight, uint8_t* out) const {
  const bool inside = region.left >= 0 && region.top >= 0 && region.left + region.width <= frame.width &&
                      region.top + region.height <= frame.height;
  const size_t hostStride = static_cast<size_t>(frame.width) * 4;
  for (int32_t dy = 0; dy < outHeight; ++dy) {
    const int64_t rows[2] = {region.top + 2 * dy, region.top + 2 * dy + 1};
    uint8_t* target = out + static_cast<size_t>(dy) * outWidth * 3;
    if (inside) {
      // Turned pixels (r, c) and (r, c + 1) are host pixels (h, w) and (h, w - 1): one row of the
      // block lies at p[-4..3], the other a host row above.
      const uint8_t* lower = frame.pixelAt(rows[0], region.left);
      int32_t dx = 0;
#if defined(__SSE2__)
      // Both rows' pixel pairs (8 bytes each, the pair's second pixel first in memory) added in
      // 16-bit lanes, the two pixels' lanes folded onto each other: lanes 0..2 are the sums of
      // bytes 0, 1, 2 (blue, green, red).
      const __m128i zero = _mm_setzero_si128();
      const __m128i two = _mm_set1_epi16(2);
      for (; dx < outWidth; ++dx, target += 3, lower -= 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower - 4));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower - 4 - hostStride));
        __m128i sums = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
        const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
        const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(means, means)));
        target[0] = static_cast<uint8_t>(bytes >> (8 * kRedByte));
        target[1] = static_cast<uint8_t>(bytes >> (8 * kGreenByte));
        target[2] = static_cast<uint8_t>(bytes >> (8 * kBlueByte));
      }
#endif
      for (; dx < outWidth; ++dx, target += 3, lower -= 8) {
        const uint8_t* upper = lower - hostStride;
        target[0] = static_cast<uint8_t>(
            (lower[kRedByte] + lower[kRedByte - 4] + upper[kRedByte] + upper[kRedByte - 4] + 2) >> 2);
        target[1] = static_cast<uint8_t>(
            (lower[kGreenByte] + lower[kGreenByte - 4] + upper[kGreenByte] + upper[kGreenByte - 4] + 2) >> 2);
        target[2] = static_cast<uint8_t>(
            (lower[kBlueByte] + lower[kBlueByte - 4] + upper[kBlueByte] + upper[kBlueByte - 4] + 2) >> 2);
      }
      continue;
    }
    const int channelBytes[3] = {kRedByte, kGreenByte, kBlueByte};
    for (int32_t dx = 0; dx < outWidth; ++dx, target += 3) {
      const int64_t cols[2] = {region.left + 2 * dx, region.left + 2 * dx + 1};
      int32_t sum[3] = {0, 0, 0};
      for (int64_t r : rows) {
        if (!rowInside(frame, r)) continue;
        for (int64_t c : cols) {
          if (c < 0 || c >= frame.width) continue;
          const uint8_t* p = frame.pixelAt(r, c);
          for (int k = 0; k < 3; ++k) sum[k] += p[channelBytes[k]];
        }
      }
      for (int k = 0; k < 3; ++k) target[k] = static_cast<uint8_t>((sum[k] + 2) >> 2);
    }
  }
}

}  // namespace fl
