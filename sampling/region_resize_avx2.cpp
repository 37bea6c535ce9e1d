#include "region_resize_avx2.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

namespace fl {
namespace avx2 {

namespace {

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

inline void store4(uint8_t* out, int32_t value) { std::memcpy(out, &value, sizeof value); }

// The vertical blend of 16 values: the high halves of the 16 x 16-bit products, +2, shift 2 (the
// same steps as the portable blendRows). Values stay within 0..510, so no step saturates.
inline __m256i blend16(const int16_t* upper, const int16_t* lower, __m256i upperWeight, __m256i lowerWeight,
                       __m256i two) {
  const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(load(upper), upperWeight),
                                       _mm256_mulhi_epi16(load(lower), lowerWeight));
  return _mm256_srai_epi16(_mm256_add_epi16(sum, two), 2);
}

// Per 128-bit lane: four pixels of 4 bytes -> their red, green, blue bytes (12), then 4 zeros.
// `order` names the pixel each of the four outputs comes from.
__m128i channelShuffle(int32_t red, int32_t green, int32_t blue, const int32_t order[4]) {
  alignas(16) int8_t control[16];
  for (int k = 0; k < 4; ++k) {
    control[3 * k + 0] = static_cast<int8_t>(4 * order[k] + red);
    control[3 * k + 1] = static_cast<int8_t>(4 * order[k] + green);
    control[3 * k + 2] = static_cast<int8_t>(4 * order[k] + blue);
  }
  for (int k = 12; k < 16; ++k) control[k] = static_cast<int8_t>(0x80);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(control));
}

}  // namespace

void resizeRow(const uint8_t* row, const int32_t* offsets, const int32_t* laneWeights, int32_t groups,
               int16_t* out) {
  // Per lane, the 8 bytes of output 0 (or, with the second control, output 1) of the lane's two,
  // widened and interleaved: the lower pixel's byte k beside the higher pixel's byte k, weighed
  // pairwise by one multiply-add.
  const __m256i firstOfLane =
      _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6,
                       -1, 3, -1, 7, -1);
  const __m256i secondOfLane = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1,
                                                12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const auto pairsOf = [row](int32_t a, int32_t b) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(row + b)));
  };
  for (int32_t g = 0; g < groups; ++g, offsets += kGroup, laneWeights += 4 * kGroup, out += 4 * kGroup) {
    // Outputs 0, 1 | 4, 5 and 2, 3 | 6, 7: the lanes the weights are arranged for.
    const __m256i v0145 =
        _mm256_inserti128_si256(_mm256_castsi128_si256(pairsOf(offsets[0], offsets[1])), pairsOf(offsets[4], offsets[5]), 1);
    const __m256i v2367 =
        _mm256_inserti128_si256(_mm256_castsi128_si256(pairsOf(offsets[2], offsets[3])), pairsOf(offsets[6], offsets[7]), 1);
    const __m256i s0 = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v0145, firstOfLane), load(laneWeights)), 4);
    const __m256i s1 =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v0145, secondOfLane), load(laneWeights + 8)), 4);
    const __m256i s2 =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v2367, firstOfLane), load(laneWeights + 16)), 4);
    const __m256i s3 =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v2367, secondOfLane), load(laneWeights + 24)), 4);
    const __m256i a = _mm256_packs_epi32(s0, s1);  // outputs 0, 1 | 4, 5
    const __m256i b = _mm256_packs_epi32(s2, s3);  // outputs 2, 3 | 6, 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(a, b, 0x31));
  }
}

void arrangeWeights(const int32_t* packedPairs, int32_t count, int32_t* laneWeights) {
  const int32_t groups = (count + kGroup - 1) / kGroup;
  for (int32_t g = 0; g < groups; ++g, laneWeights += 4 * kGroup) {
    // Register k of the group weighs output k in its low lane and output k + 4 in its high lane.
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t half = 0; half < 2; ++half) {
        const int32_t output = g * kGroup + k + 4 * half;
        const int32_t pair = output < count ? packedPairs[output] : 0;
        for (int32_t channel = 0; channel < 4; ++channel) laneWeights[8 * k + 4 * half + channel] = pair;
      }
    }
  }
}

void blendRows(const int16_t* upper, const int16_t* lower, int16_t upperWeight, int16_t lowerWeight, int32_t pixels,
               int32_t red, int32_t green, int32_t blue, uint8_t* out) {
  const __m256i wu = _mm256_set1_epi16(upperWeight);
  const __m256i wl = _mm256_set1_epi16(lowerWeight);
  const __m256i two = _mm256_set1_epi16(2);
  const int32_t inOrder[4] = {0, 1, 2, 3};
  const __m256i shuffle = _mm256_broadcastsi128_si256(channelShuffle(red, green, blue, inOrder));
  int32_t i = 0;
  for (; i + 8 <= pixels; i += 8, upper += 32, lower += 32, out += 24) {
    const __m256i v0 = blend16(upper, lower, wu, wl, two);            // pixels 0, 1 | 2, 3
    const __m256i v1 = blend16(upper + 16, lower + 16, wu, wl, two);  // pixels 4, 5 | 6, 7
    // packus works within lanes: pair pixels 0-1 with 2-3 and 4-5 with 6-7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_permute2x128_si256(v0, v1, 0x20),
                                              _mm256_permute2x128_si256(v0, v1, 0x31));
    const __m256i rgb = _mm256_shuffle_epi8(bytes, shuffle);
    // 16 bytes of which 12 count; the upper lane's 12 land over the 4 that do not.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
    const __m128i high = _mm256_extracti128_si256(rgb, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
    store4(out + 20, _mm_extract_epi32(high, 2));
  }
  const int32_t channels[3] = {red, green, blue};
  for (; i < pixels; ++i, upper += 4, lower += 4, out += 3) {
    for (int c = 0; c < 3; ++c) {
      const int16_t a = static_cast<int16_t>((int32_t{upper[channels[c]]} * upperWeight) >> 16);
      const int16_t b = static_cast<int16_t>((int32_t{lower[channels[c]]} * lowerWeight) >> 16);
      const int16_t sum = static_cast<int16_t>((a + b + 2) >> 2);
      out[c] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
  }
}

void halveRow(const uint8_t* first0, const uint8_t* first1, int32_t pixelStep, int32_t pixels, int32_t red,
              int32_t green, int32_t blue, uint8_t* out) {
  const bool descending = pixelStep < 0;
  // Each pair of neighbouring pixels' bytes of one channel side by side, so that one multiply-add
  // with ones sums the pair: per lane (four pixels) the pairs 0-1 and 2-3.
  alignas(16) int8_t pairControl[16];
  for (int pair = 0; pair < 2; ++pair) {
    for (int channel = 0; channel < 4; ++channel) {
      pairControl[8 * pair + 2 * channel] = static_cast<int8_t>(8 * pair + channel);
      pairControl[8 * pair + 2 * channel + 1] = static_cast<int8_t>(8 * pair + 4 + channel);
    }
  }
  const __m256i pairs = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pairControl)));
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi16(2);
  // Pair m of the eight pixels in memory is output 3 - m of the four when the picture runs
  // backwards through memory.
  const int32_t forwards[4] = {0, 1, 2, 3}, backwards[4] = {3, 2, 1, 0};
  const __m128i shuffle = channelShuffle(red, green, blue, descending ? backwards : forwards);
  int32_t i = 0;
  for (; i + 4 <= pixels; i += 4, out += 12) {
    // The lowest address of picture pixels 2i .. 2i + 7.
    const ptrdiff_t lowest = static_cast<ptrdiff_t>(descending ? 2 * i + 7 : 2 * i) * pixelStep;
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load(first0 + lowest), pairs), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load(first1 + lowest), pairs), ones);
    const __m256i means = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
    // Pairs 0, 1 in the low lane's first 8 bytes, pairs 2, 3 in the high lane's: brought together.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(means, means), 0x08);
    const __m128i rgb = _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rgb);
    store4(out + 8, _mm_extract_epi32(rgb, 2));
  }
  const int32_t channels[3] = {red, green, blue};
  for (; i < pixels; ++i, out += 3) {
    const uint8_t* p = first0 + static_cast<ptrdiff_t>(2 * i) * pixelStep;
    const uint8_t* q = first1 + static_cast<ptrdiff_t>(2 * i) * pixelStep;
    for (int c = 0; c < 3; ++c) {
      const int32_t o = channels[c];
      out[c] = static_cast<uint8_t>((p[o] + p[pixelStep + o] + q[o] + q[pixelStep + o] + 2) >> 2);
    }
  }
}

}  // namespace avx2
}  // namespace fl

#endif
