// Network inputs sampled straight from the host's frame with the 8-bit bilinear arithmetic the
// networks were fed with when the frame was first copied out, turned, and resized by OpenCV
// (cv::resize, INTER_LINEAR): the same bytes, without the frame-sized copy or the zero-padded square.
#pragma once

#include <cstdint>
#include <vector>

#include "pixel_source.h"

namespace fl {

// A rectangle of the picture, in its pixels; it may reach past the picture or lie wholly outside
// it, where its pixels count as zero (black).
struct SampleRegion {
  int64_t left = 0;
  int64_t top = 0;
  int32_t width = 0;   // > 0
  int32_t height = 0;  // > 0
};

// Which code computes the resize. Every path writes the same bytes.
enum class ResizePath : int32_t {
  Portable = 0,  // plain C++, with 128-bit steps where the compiler targets SSE2
  Avx2 = 1,      // 256-bit steps for pictures of 4-byte pixels (others take the portable path)
};

// The fastest path this processor runs.
ResizePath fastestResizePath();

// Keeps its tables between calls, so that a frame of the same output size allocates nothing.
class RegionResize {
 public:
  // A path the processor cannot run falls back to the portable one.
  explicit RegionResize(ResizePath path = fastestResizePath());

  // Writes outWidth x outHeight pixels of 3 bytes (red first, rows packed) to `out`: the bilinear
  // resize of `region` of the picture. False, with nothing written, when a size is not positive,
  // the picture has no pixels or its rows are longer than 2^31 - 1 bytes (more than the three
  // exports accept). Only pixels of the picture that the resize weighs are read.
  bool sample(const PixelSource& picture, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
              uint8_t* out);

  ResizePath path() const { return path_; }

 private:
  // One output column: the byte offsets (from the row's pixel 0) of its two source pixels and their
  // 11-bit fixed-point weights. A source pixel outside the picture (black) gets weight 0 and the
  // offset of a pixel inside, so that the horizontal pass runs without a branch.
  struct ColumnTap {
    int32_t first;
    int32_t second;
    int32_t firstWeight;
    int32_t secondWeight;
  };
  // The vector paths' view of the same taps, in whole groups of output pixels.
  struct VectorTaps {
    std::vector<int32_t> offsets;      // the lower address of the two neighbouring pixels read
    std::vector<int32_t> pairs;        // their weights in memory order: lower | higher << 16
    std::vector<int32_t> laneWeights;  // the pairs as the vector pass loads them
    int32_t groups = 0;
  };
  void prepareColumns(const PixelSource& picture, const SampleRegion& region, int32_t outWidth);
  // The horizontal pass of one region row into `row`, kept shifted down by 4 bits as the vertical
  // pass takes them: outWidth * 3 values (red, green, blue) on the portable path, four per pixel in
  // the picture's byte order on the vector path.
  void resizeRow(const PixelSource& picture, const SampleRegion& region, int64_t regionRow, int16_t* row) const;
  void sampleBilinear(const PixelSource& picture, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
                      uint8_t* out);
  // Exactly half the region's size on both axes: the mean of each 2 x 2 block, rounded.
  void sampleHalf(const PixelSource& picture, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
                  uint8_t* out) const;
  // The vector path for this picture: 4-byte pixels and a processor that runs it.
  bool vectorFor(const PixelSource& picture) const;

  ResizePath path_;
  bool vector_ = false;  // the current sample() runs the vector path
  std::vector<ColumnTap> columns_;
  std::vector<int64_t> tapColumns_;  // region column of each output's first tap
  VectorTaps vectorTaps_;
  // Offsets (as the taps' offsets) of each cache line a row's taps read, and how many region rows
  // ahead of the row being computed they are fetched.
  std::vector<int32_t> prefetchOffsets_;
  int64_t prefetchAhead_ = 1;
  bool readingAhead_ = false;  // rows are read ahead in memory order, in place of the fetches
  // One output row's two region rows and their 11-bit weights.
  struct RowTaps {
    int64_t upper;
    int64_t lower;
    int16_t upperWeight;
    int16_t lowerWeight;
  };
  std::vector<RowTaps> rowTaps_;
  std::vector<int64_t> aheadRows_;  // picture rows read ahead, sorted
  std::vector<int16_t> rows_[2];
};

}  // namespace fl
