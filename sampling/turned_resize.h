// Network inputs sampled straight from the turned host frame with the 8-bit bilinear arithmetic the
// networks were fed with when the frame was first copied out, turned, and resized by OpenCV
// (cv::resize, INTER_LINEAR): the same bytes, without the frame-sized copy or the zero-padded square.
#pragma once

#include <cstdint>
#include <vector>

#include "turned_frame.h"

namespace fl {

// A rectangle of the turned frame, in its pixels; it may reach past the frame or lie wholly outside
// it, where its pixels count as zero (black).
struct SampleRegion {
  int64_t left = 0;
  int64_t top = 0;
  int32_t width = 0;   // > 0
  int32_t height = 0;  // > 0
};

// Keeps its tables between calls, so that a frame of the same output size allocates nothing.
class TurnedResize {
 public:
  // Writes outWidth x outHeight pixels of 3 bytes (red first, rows packed) to `out`: the bilinear
  // resize of `region` of `frame`. False, with nothing written, when a size is not positive or the
  // frame has no pixels. Only pixels of the frame that the resize weighs are read.
  bool sample(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
              uint8_t* out);

 private:
  // One output column: the host byte offsets (within a host row) of its two source pixels and their
  // 11-bit fixed-point weights. A source pixel outside the frame (black) gets weight 0 and the
  // offset of a pixel inside, so that the horizontal pass runs without a branch.
  struct ColumnTap {
    int32_t first;
    int32_t second;
    int32_t firstWeight;
    int32_t secondWeight;
  };
  void prepareColumns(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth);
  // The horizontal pass of one region row into `row` (outWidth * 3 values), kept shifted down by 4
  // bits as the vertical pass takes them.
  void resizeRow(const TurnedFrame& frame, const SampleRegion& region, int64_t regionRow, int16_t* row) const;
  void sampleBilinear(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
                      uint8_t* out);
  // Exactly half the region's size on both axes: the mean of each 2 x 2 block, rounded.
  void sampleHalf(const TurnedFrame& frame, const SampleRegion& region, int32_t outWidth, int32_t outHeight,
                  uint8_t* out) const;

  std::vector<ColumnTap> columns_;
  std::vector<int16_t> rows_[2];
};

}  // namespace fl
