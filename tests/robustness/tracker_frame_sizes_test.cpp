// Frames far longer on one side than the sampling's 32-bit coordinates reach (2^22 pixels, where
// a coordinate in 1/1024 pixel passes 2^31), through the tracker's C interface, in memory with
// unreadable address space on both sides as large as the frame: a wrapped coordinate or offset
// reads there and faults instead of reading some other part of the process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facetracker.h"
#include "guarded_buffer.h"

namespace {

struct FtTrackerDeleter {
  void operator()(FtTracker* tracker) const { ft_tracker_destroy(tracker); }
};

struct HugeFrame {
  int32_t width, height;
  int32_t format;
};

std::string caseName(const testing::TestParamInfo<HugeFrame>& info) {
  static const char* const formats[] = {"BGRA", "RGBA", "BGR", "RGB"};
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
         formats[info.param.format];
}

class HugeTrackerFrames : public testing::TestWithParam<HugeFrame> {};

// Both row orders, packed rows and rows with spare bytes, each frame once as a new video (the
// detector's search over the whole frame) and once more a frame later.
TEST_P(HugeTrackerFrames, AreTrackedWithoutAReadOutsideTheFrame) {
  const HugeFrame c = GetParam();
  const int32_t channels = c.format == FT_PIXEL_BGRA || c.format == FT_PIXEL_RGBA ? 4 : 3;
  for (const int32_t padding : {0, 5}) {
    const int64_t stride = int64_t{c.width} * channels + padding;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(c.height - 1) +
                         static_cast<size_t>(c.width) * channels;
    fltest::GuardedBytes buffer(bytes, 0x80, bytes);
    for (size_t i = 0; i < bytes; i += 4099) buffer.data()[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    for (const int32_t order : {FT_ROWS_TOP_DOWN, FT_ROWS_BOTTOM_UP}) {
      FtOptions options;
      ASSERT_EQ(ft_options_default(&options), FT_OK);
      FtTracker* created = nullptr;
      ASSERT_EQ(ft_tracker_create(&options, &created), FT_OK);
      std::unique_ptr<FtTracker, FtTrackerDeleter> tracker(created);
      FtFrame frame{};
      frame.pixels = buffer.data();
      frame.width = c.width;
      frame.height = c.height;
      frame.stride_bytes = stride;
      frame.pixel_format = c.format;
      frame.row_order = order;
      std::vector<FtFace> faces(FT_MAX_FACES);
      for (const int64_t timestamp : {int64_t{0}, int64_t{33333}}) {
        frame.timestamp_us = timestamp;
        int32_t count = -1;
        ASSERT_EQ(ft_tracker_process(tracker.get(), &frame, faces.data(), FT_MAX_FACES, &count), FT_OK)
            << "padding " << padding << " order " << order << " at " << timestamp;
        EXPECT_GE(count, 0);
        EXPECT_LE(count, FT_MAX_FACES);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, HugeTrackerFrames,
                         testing::Values(HugeFrame{2, 1 << 22, FT_PIXEL_BGRA}, HugeFrame{1 << 22, 2, FT_PIXEL_BGRA},
                                         HugeFrame{2, 1 << 22, FT_PIXEL_RGB}, HugeFrame{1 << 22, 2, FT_PIXEL_RGB}),
                         caseName);

}  // namespace
