#include "region_resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "region_resize_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#define FL_RESIZE_AVX2 1  // region_resize_avx2.cpp is built for AVX2 on these processors
#else
#define FL_RESIZE_AVX2 0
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

constexpr int32_t kCacheLine = 64;

// Output rows whose picture rows are read ahead at once: a few hundred kB at most, inside the core's
// own cache.
constexpr int32_t kReadAheadRows = 32;

// Asks for the cache line at `p` ahead of its use. The first line of each page is read instead:
// a prefetch that misses the address translation may be dropped, a read fills the translation
// (`page` carries the latest page between calls).
inline void fetchAhead(const uint8_t* p, uintptr_t& page) {
  const uintptr_t pageOfP = reinterpret_cast<uintptr_t>(p) >> 12;
  if (pageOfP != page) {
    page = pageOfP;
    (void)*static_cast<const volatile uint8_t*>(p);
  } else {
    __builtin_prefetch(p);
  }
}

bool rowInside(const PixelSource& picture, int64_t row) { return row >= 0 && row < picture.height; }

// A network ran since the frame was last read, so it is mostly out of the caches when it is
// sampled, and the resize walks it against memory order (a turned frame runs bottom-up through its
// buffer) with misses that wait one at a time. One read of each cache line of the rows about to be
// sampled, across picture columns x0..x1, rows and lines in memory order, first brings them in at
// streaming speed.
class RowReader {
 public:
  RowReader(const PixelSource& picture, int64_t x0, int64_t x1)
      : picture_(picture), x0_(x0), x1_(x1), rowBytes_((x1 - x0 + 1) * std::abs(int64_t{picture.pixelStep})) {}
  // Picture rows `rows` (sorted, inside the picture).
  void read(const int64_t* rows, size_t count) {
    const bool ascending = picture_.rowStep > 0;
    // Rows apart in memory each start a stream of their own: the next row's first lines are asked
    // for while this row is read (about a twentieth off a frame that takes every third row).
    constexpr int64_t kStartBytes = 16 * 64;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count) {
        const uint8_t* next = rowStart(rows[ascending ? i + 1 : count - 2 - i]);
        const int64_t startBytes = std::min(rowBytes_, kStartBytes);
        for (int64_t offset = 0; offset < startBytes; offset += 64) __builtin_prefetch(next + offset);
      }
      readRow(rows[ascending ? i : count - 1 - i]);
    }
  }
  // Picture rows first..last (inside the picture).
  void readRange(int64_t first, int64_t last) {
    if (picture_.rowStep > 0) {
      for (int64_t y = first; y <= last; ++y) readRow(y);
    } else {
      for (int64_t y = last; y >= first; --y) readRow(y);
    }
  }
  ~RowReader() {
    // Kept, so that the reads are not left out.
    asm volatile("" : : "r"(sum_));
  }

 private:
  // The lowest address of row y's pixels x0..x1.
  const uint8_t* rowStart(int64_t y) const {
    return std::min(picture_.pixel(static_cast<int32_t>(x0_), static_cast<int32_t>(y)),
                    picture_.pixel(static_cast<int32_t>(x1_), static_cast<int32_t>(y)));
  }
  void readRow(int64_t y) {
    constexpr int64_t kLine = 64;
    const uint8_t* first = rowStart(y);
    // Lines in ascending order also when the rows descend: measured faster than one descending stream.
    uint32_t sum = sum_;
    for (int64_t offset = 0; offset < rowBytes_; offset += kLine) sum += first[offset];
    sum_ = sum + first[rowBytes_ - 1];
  }
  const PixelSource& picture_;
  int64_t x0_, x1_, rowBytes_;
  uint32_t sum_ = 0;
};

bool fourBytePixels(const PixelSource& picture) { return picture.pixelStep == 4 || picture.pixelStep == -4; }

#if defined(__SSE2__)
// Pixels of 4 bytes whose bytes 2, 1, 0 are red, green, blue: what the 128-bit horizontal steps take.
bool bgraPixels(const PixelSource& picture) {
  return fourBytePixels(picture) && picture.red == 2 && picture.green == 1 && picture.blue == 0;
}
#endif

bool processorRunsAvx2() {
#if FL_RESIZE_AVX2
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs;
#else
  return false;
#endif
}

}  // namespace

ResizePath fastestResizePath() { return processorRunsAvx2() ? ResizePath::Avx2 : ResizePath::Portable; }

RegionResize::RegionResize(ResizePath path)
    : path_(path == ResizePath::Avx2 && processorRunsAvx2() ? ResizePath::Avx2 : ResizePath::Portable) {}

bool RegionResize::vectorFor(const PixelSource& picture) const {
  // The vector passes load two neighbouring pixels at once: a picture one pixel wide has none.
  return path_ == ResizePath::Avx2 && fourBytePixels(picture) && picture.width >= 2;
}

bool RegionResize::sample(const PixelSource& picture, const SampleRegion& region, int32_t outWidth,
                          int32_t outHeight, uint8_t* out) {
  if (picture.base == nullptr || picture.width <= 0 || picture.height <= 0 || region.width <= 0 ||
      region.height <= 0 || outWidth <= 0 || outHeight <= 0 || out == nullptr) {
    return false;
  }
  // The column taps are 32-bit byte offsets within a row.
  if (int64_t{picture.width} * std::abs(int64_t{picture.pixelStep}) > INT32_MAX) return false;
  vector_ = vectorFor(picture);
  // The reference takes an exact halving on both axes as a 2 x 2 area average instead.
  if (static_cast<int64_t>(outWidth) * 2 == region.width && static_cast<int64_t>(outHeight) * 2 == region.height) {
    sampleHalf(picture, region, outWidth, outHeight, out);
  } else {
    sampleBilinear(picture, region, outWidth, outHeight, out);
  }
  return true;
}

void RegionResize::prepareColumns(const PixelSource& picture, const SampleRegion& region, int32_t outWidth) {
  columns_.resize(static_cast<size_t>(outWidth));
  tapColumns_.resize(static_cast<size_t>(outWidth));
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
    tapColumns_[static_cast<size_t>(dx)] = sx;
    ColumnTap& tap = columns_[static_cast<size_t>(dx)];
    tap.firstWeight = roundWeight(1.0f - fx);
    tap.secondWeight = roundWeight(fx);
    // Black outside the picture: weight 0 on some pixel inside.
    const auto place = [&](int64_t regionColumn, int32_t& offset, int32_t& weight) {
      const int64_t column = region.left + regionColumn;
      if (column < 0 || column >= picture.width) {
        offset = 0;
        weight = 0;
      } else {
        offset = static_cast<int32_t>(column * picture.pixelStep);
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
  // One offset per cache line the taps read, in the order they read them.
  prefetchOffsets_.clear();
  int64_t listed = 0;
  for (const ColumnTap& tap : columns_) {
    for (const int32_t offset : {tap.first, tap.second}) {
      if (prefetchOffsets_.empty() || std::llabs(offset - listed) >= kCacheLine) {
        prefetchOffsets_.push_back(offset);
        listed = offset;
      }
    }
  }
  if (!vector_) return;
#if FL_RESIZE_AVX2
  // Each output's two taps are neighbouring picture columns b, b + 1 (a tap of weight 0, outside
  // the picture or clamped, may sit on either side), read with one 8-byte load at the lower address.
  VectorTaps& taps = vectorTaps_;
  taps.groups = (outWidth + avx2::kGroup - 1) / avx2::kGroup;
  const size_t padded = static_cast<size_t>(taps.groups) * avx2::kGroup;
  const int32_t step = picture.pixelStep;
  const auto lowerAddress = [&](int64_t b) { return static_cast<int32_t>((step > 0 ? b : b + 1) * step); };
  taps.offsets.assign(padded, lowerAddress(0));  // the padding reads columns 0 and 1 with weight 0
  taps.pairs.resize(static_cast<size_t>(outWidth));
  for (int32_t dx = 0; dx < outWidth; ++dx) {
    const ColumnTap& tap = columns_[static_cast<size_t>(dx)];
    const int64_t firstColumn = region.left + tapColumns_[static_cast<size_t>(dx)];
    // The columns that count: the first tap's and the one after it (weight 0 when clamped).
    int64_t b = 0;
    int32_t weightB = 0, weightNext = 0;
    if (tap.firstWeight != 0 || tap.secondWeight != 0) {
      const int64_t only = tap.firstWeight != 0 ? firstColumn : firstColumn + 1;
      if (tap.firstWeight != 0 && tap.secondWeight != 0) {
        b = firstColumn;
        weightB = tap.firstWeight;
        weightNext = tap.secondWeight;
      } else if (only + 1 < picture.width) {
        b = only;
        weightB = tap.firstWeight != 0 ? tap.firstWeight : tap.secondWeight;
      } else {
        b = only - 1;
        weightNext = tap.firstWeight != 0 ? tap.firstWeight : tap.secondWeight;
      }
    }
    const int32_t lowWeight = step > 0 ? weightB : weightNext;
    const int32_t highWeight = step > 0 ? weightNext : weightB;
    taps.offsets[static_cast<size_t>(dx)] = lowerAddress(b);
    taps.pairs[static_cast<size_t>(dx)] =
        static_cast<int32_t>((static_cast<uint32_t>(highWeight) << 16) | static_cast<uint32_t>(lowWeight));
  }
  taps.laneWeights.resize(padded * 4);
  avx2::arrangeWeights(taps.pairs.data(), outWidth, taps.laneWeights.data());
#endif
}

void RegionResize::resizeRow(const PixelSource& picture, const SampleRegion& region, int64_t regionRow,
                             int16_t* row) const {
  const int64_t pictureRow = region.top + regionRow;
  // The frame is mostly out of the caches by the next frame (the networks ran in between): the
  // lines of a row some rows on are fetched while this one is computed.
  if (!readingAhead_ && rowInside(picture, pictureRow + prefetchAhead_)) {
    const uint8_t* ahead = picture.pixel(0, static_cast<int32_t>(pictureRow + prefetchAhead_));
    uintptr_t page = 0;
    for (const int32_t offset : prefetchOffsets_) fetchAhead(ahead + offset, page);
  }
  if (vector_) {
#if FL_RESIZE_AVX2
    const VectorTaps& taps = vectorTaps_;
    if (!rowInside(picture, pictureRow)) {
      std::fill(row, row + static_cast<size_t>(taps.groups) * avx2::kGroup * 4, int16_t{0});
      return;
    }
    avx2::resizeRow(picture.pixel(0, static_cast<int32_t>(pictureRow)), taps.offsets.data(), taps.laneWeights.data(),
                    taps.groups, row);
#endif
    return;
  }
  const size_t count = columns_.size();
  if (!rowInside(picture, pictureRow)) {
    std::fill(row, row + count * 3, int16_t{0});
    return;
  }
  const uint8_t* pictureRowStart = picture.pixel(0, static_cast<int32_t>(pictureRow));
  const ColumnTap* tap = columns_.data();
  size_t dx = 0;
#if defined(__SSE2__)
  // Both pixels' bytes interleaved in 16-bit lanes and weighed pairwise in one multiply-add: lanes
  // 0..2 are bytes 0, 1, 2 (blue, green, red). Four values are stored, the fourth landing where the
  // next pixel's red goes, so the last pixel is left to the plain loop below.
  if (bgraPixels(picture)) {
    const __m128i zero = _mm_setzero_si128();
    for (; dx + 1 < count; ++dx, ++tap, row += 3) {
      int32_t p, q;
      std::memcpy(&p, pictureRowStart + tap->first, sizeof p);
      std::memcpy(&q, pictureRowStart + tap->second, sizeof q);
      const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), _mm_cvtsi32_si128(q));
      const __m128i pairs = _mm_unpacklo_epi8(bytes, zero);
      const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
          (static_cast<uint32_t>(tap->secondWeight) << 16) | static_cast<uint32_t>(tap->firstWeight)));
      const __m128i sums = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 4);
      const __m128i values = _mm_shufflelo_epi16(_mm_packs_epi32(sums, sums), _MM_SHUFFLE(3, 0, 1, 2));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), values);
    }
  }
#endif
  const int32_t red = picture.red, green = picture.green, blue = picture.blue;
  for (; dx < count; ++dx, ++tap, row += 3) {
    const uint8_t* p = pictureRowStart + tap->first;
    const uint8_t* q = pictureRowStart + tap->second;
    const int32_t w0 = tap->firstWeight, w1 = tap->secondWeight;
    row[0] = static_cast<int16_t>((p[red] * w0 + q[red] * w1) >> 4);
    row[1] = static_cast<int16_t>((p[green] * w0 + q[green] * w1) >> 4);
    row[2] = static_cast<int16_t>((p[blue] * w0 + q[blue] * w1) >> 4);
  }
}

void RegionResize::sampleBilinear(const PixelSource& picture, const SampleRegion& region, int32_t outWidth,
                                  int32_t outHeight, uint8_t* out) {
  prepareColumns(picture, region, outWidth);
  const size_t rowValues = static_cast<size_t>(outWidth) * 3;
#if FL_RESIZE_AVX2
  const size_t bufferValues =
      vector_ ? static_cast<size_t>(vectorTaps_.groups) * avx2::kGroup * 4 : rowValues;
#else
  const size_t bufferValues = rowValues;
#endif
  int64_t cached[2] = {-1, -1};  // region row held by rows_[k]
  for (int k = 0; k < 2; ++k) rows_[k].resize(bufferValues);
  // The horizontal result of region row r, computed unless a buffer holds it; the buffer holding
  // `keep` is left alone.
  const auto rowFor = [&](int64_t r, int64_t keep) -> const int16_t* {
    for (int k = 0; k < 2; ++k) {
      if (cached[k] == r) return rows_[k].data();
    }
    const int slot = cached[0] == keep ? 1 : 0;
    resizeRow(picture, region, r, rows_[slot].data());
    cached[slot] = r;
    return rows_[slot].data();
  };
  const double scale = 1.0 / (static_cast<double>(outHeight) / region.height);
  // Rows are computed top to bottom: four output rows on is about four computed rows on.
  prefetchAhead_ = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(4.0 * scale)));
  rowTaps_.resize(static_cast<size_t>(outHeight));
  for (int32_t dy = 0; dy < outHeight; ++dy) {
    float fy = sourceCoordinate(dy, scale);
    const int64_t sy = static_cast<int64_t>(std::floor(fy));
    fy -= static_cast<float>(sy);
    // Vertically the reference keeps the weights and clamps only the rows it reads.
    RowTaps& taps = rowTaps_[static_cast<size_t>(dy)];
    taps.upperWeight = static_cast<int16_t>(roundWeight(1.0f - fy));
    taps.lowerWeight = static_cast<int16_t>(roundWeight(fy));
    taps.upper = std::clamp<int64_t>(sy, 0, region.height - 1);
    taps.lower = std::clamp<int64_t>(sy + 1, 0, region.height - 1);
  }
  const int64_t x0 = std::max<int64_t>(region.left, 0);
  const int64_t x1 = std::min<int64_t>(region.left + region.width, picture.width) - 1;
  // Whole rows are read ahead when the resize skips rows (at least twice the output's height; a
  // closer scale reads every row twice and the fetches a few rows ahead keep up, measured) and its
  // taps read most of each row's lines.
  readingAhead_ = region.height >= 2 * int64_t{outHeight} && x0 <= x1 &&
                  (x1 - x0 + 1) * std::abs(int64_t{picture.pixelStep}) / kCacheLine <= 2 * int64_t{outWidth};
  RowReader reader(picture, readingAhead_ ? x0 : 0, readingAhead_ ? x1 : 0);
  for (int32_t dy = 0; dy < outHeight; ++dy) {
    if (readingAhead_ && dy % kReadAheadRows == 0) {
      // The picture rows the next output rows weigh (a row of weight 0 is not computed).
      aheadRows_.clear();
      const int32_t end = std::min(outHeight, dy + kReadAheadRows);
      for (int32_t d = dy; d < end; ++d) {
        const RowTaps& taps = rowTaps_[static_cast<size_t>(d)];
        for (const int64_t r : {taps.upperWeight != 0 ? taps.upper : -1, taps.lowerWeight != 0 ? taps.lower : -1}) {
          const int64_t pictureRow = region.top + r;
          if (r < 0 || !rowInside(picture, pictureRow)) continue;
          if (aheadRows_.empty() || aheadRows_.back() < pictureRow) aheadRows_.push_back(pictureRow);
        }
      }
      reader.read(aheadRows_.data(), aheadRows_.size());
    }
    const RowTaps& taps = rowTaps_[static_cast<size_t>(dy)];
    const int16_t upperWeight = taps.upperWeight;
    const int16_t lowerWeight = taps.lowerWeight;
    const int64_t upperRow = taps.upper;
    const int64_t lowerRow = taps.lower;
    // A row of weight 0 adds nothing whatever it holds (0 is the high half of any product with 0),
    // so it is not computed: a whole-number scale reads half the rows.
    const int16_t* upper;
    const int16_t* lower;
    if (upperWeight != 0) {
      upper = rowFor(upperRow, lowerWeight != 0 ? lowerRow : -1);
      lower = lowerWeight != 0 ? rowFor(lowerRow, upperRow) : upper;
    } else {
      lower = rowFor(lowerRow, -1);
      upper = lower;
    }
    uint8_t* target = out + static_cast<size_t>(dy) * rowValues;
    if (vector_) {
#if FL_RESIZE_AVX2
      avx2::blendRows(upper, lower, upperWeight, lowerWeight, outWidth, picture.red, picture.green, picture.blue,
                      target);
#endif
      continue;
    }
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wu = _mm_set1_epi16(upperWeight), wl = _mm_set1_epi16(lowerWeight), two = _mm_set1_epi16(2);
    for (; i + 8 <= rowValues; i += 8) {
      const __m128i sum =
          _mm_add_epi16(_mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i)), wu),
                        _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i)), wl));
      const __m128i values = _mm_srai_epi16(_mm_add_epi16(sum, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(values, values));
    }
#endif
    for (; i < rowValues; ++i) target[i] = blendRows(upper[i], lower[i], upperWeight, lowerWeight);
  }
}

void RegionResize::sampleHalf(const PixelSource& picture, const SampleRegion& region, int32_t outWidth,
                              int32_t outHeight, uint8_t* out) const {
  const bool inside = region.left >= 0 && region.top >= 0 && region.left + region.width <= picture.width &&
                      region.top + region.height <= picture.height;
  const int32_t step = picture.pixelStep;
  const int32_t red = picture.red, green = picture.green, blue = picture.blue;
  RowReader reader(picture, inside ? region.left : 0, inside ? region.left + region.width - 1 : 0);
  for (int32_t dy = 0; dy < outHeight; ++dy) {
    const int64_t rows[2] = {region.top + 2 * dy, region.top + 2 * dy + 1};
    uint8_t* target = out + static_cast<size_t>(dy) * outWidth * 3;
    if (inside) {
      if (dy % kReadAheadRows == 0) {
        reader.readRange(rows[0], region.top + 2 * int64_t{std::min(outHeight, dy + kReadAheadRows)} - 1);
      }
      // Output pixel dx is the block of picture pixels 2 dx, 2 dx + 1 of both rows.
      const uint8_t* first0 = picture.pixel(static_cast<int32_t>(region.left), static_cast<int32_t>(rows[0]));
      const uint8_t* first1 = picture.pixel(static_cast<int32_t>(region.left), static_cast<int32_t>(rows[1]));
      if (vector_) {
#if FL_RESIZE_AVX2
        avx2::halveRow(first0, first1, step, outWidth, red, green, blue, target);
#endif
        continue;
      }
      int32_t dx = 0;
#if defined(__SSE2__)
      // Both rows' pixel pairs (8 bytes each, the lower address first) added in 16-bit lanes, the two
      // pixels' lanes folded onto each other: lane k is the sum of byte k.
      if (fourBytePixels(picture)) {
        const ptrdiff_t lowerOfPair = step < 0 ? step : 0;
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        for (; dx < outWidth; ++dx, target += 3) {
          const ptrdiff_t at = static_cast<ptrdiff_t>(2 * dx) * step + lowerOfPair;
          const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first0 + at));
          const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first1 + at));
          __m128i sums = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
          sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
          const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
          const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(means, means)));
          target[0] = static_cast<uint8_t>(bytes >> (8 * red));
          target[1] = static_cast<uint8_t>(bytes >> (8 * green));
          target[2] = static_cast<uint8_t>(bytes >> (8 * blue));
        }
      }
#endif
      for (; dx < outWidth; ++dx, target += 3) {
        const uint8_t* p = first0 + static_cast<ptrdiff_t>(2 * dx) * step;
        const uint8_t* q = first1 + static_cast<ptrdiff_t>(2 * dx) * step;
        target[0] = static_cast<uint8_t>((p[red] + p[step + red] + q[red] + q[step + red] + 2) >> 2);
        target[1] = static_cast<uint8_t>((p[green] + p[step + green] + q[green] + q[step + green] + 2) >> 2);
        target[2] = static_cast<uint8_t>((p[blue] + p[step + blue] + q[blue] + q[step + blue] + 2) >> 2);
      }
      continue;
    }
    const int32_t channelBytes[3] = {red, green, blue};
    for (int32_t dx = 0; dx < outWidth; ++dx, target += 3) {
      const int64_t cols[2] = {region.left + 2 * dx, region.left + 2 * dx + 1};
      int32_t sum[3] = {0, 0, 0};
      for (int64_t r : rows) {
        if (!rowInside(picture, r)) continue;
        for (int64_t c : cols) {
          if (c < 0 || c >= picture.width) continue;
          const uint8_t* p = picture.pixel(static_cast<int32_t>(c), static_cast<int32_t>(r));
          for (int k = 0; k < 3; ++k) sum[k] += p[channelBytes[k]];
        }
      }
      for (int k = 0; k < 3; ++k) target[k] = static_cast<uint8_t>((sum[k] + 2) >> 2);
    }
  }
}

}  // namespace fl
