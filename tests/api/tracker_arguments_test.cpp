// The tracker's frame checks at the edges of what a process can address: which frames are refused
// and, for those taken, the view of their bytes. No byte is read, so the pixels are made-up
// addresses.
#include <gtest/gtest.h>

#include <cstdint>

#include "tracker_arguments.h"

namespace {

const uint8_t* address(uintptr_t value) { return reinterpret_cast<const uint8_t*>(value); }

// The span runs from the first byte of a frame to the end of its last row: stride * (height - 1)
// plus the bytes of one row. The cases below accept a span of exactly 2^47 and refuse one byte
// more.
constexpr int64_t kSpanLimit = int64_t{1} << 47;

TEST(TrackerFrameSpan, FramesBeyondWhatAProcessCanAddressAreRefused) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "the limit of a 64-bit process";
  struct Case {
    const char* name;
    int32_t width, height, format;
    int64_t stride;
    const uint8_t* pixels;
    FtStatus expected;
  };
  const uint8_t* low = address(0x10000);
  const int32_t tallest = INT32_MAX;
  // One RGB pixel a row makes the last row 3 bytes long, and tallest - 1 strides come before it.
  // The division rounds down to 65536; a stride of 65537 adds another 2^31 - 2 bytes and passes
  // the limit.
  const int64_t tallStride = (kSpanLimit - 3) / (tallest - 1);  // the largest within the limit
  // The last three cases use small spans near the top of the address space. 640x2 BGR covers 3840
  // bytes, so a start at UINTPTR_MAX - 3840 ends on UINTPTR_MAX, while a start one byte higher
  // makes the end wrap round to 0.
  const Case cases[] = {
      {"640x480 packed", 640, 480, FT_PIXEL_BGR, 1920, low, FT_OK},
      {"640x480 with stride 2^48", 640, 480, FT_PIXEL_BGR, int64_t{1} << 48, low, FT_ERROR_BAD_FRAME_SIZE},
      {"two rows spanning 2^47 exactly", 1, 2, FT_PIXEL_BGRA, kSpanLimit - 4, low, FT_OK},
      {"two rows spanning 2^47 + 1", 1, 2, FT_PIXEL_BGRA, kSpanLimit - 3, low, FT_ERROR_BAD_FRAME_SIZE},
      {"the tallest frame at the limit", 1, tallest, FT_PIXEL_RGB, tallStride, low, FT_OK},
      {"the tallest frame a byte a row beyond", 1, tallest, FT_PIXEL_RGB, tallStride + 1, low, FT_ERROR_BAD_FRAME_SIZE},
      {"the widest row", INT32_MAX, 1, FT_PIXEL_BGRA, int64_t{INT32_MAX} * 4, low, FT_OK},
      {"the largest stride", 1, 2, FT_PIXEL_BGRA, INT64_MAX, low, FT_ERROR_BAD_FRAME_SIZE},
      {"a negative stride", 640, 480, FT_PIXEL_BGR, -1920, low, FT_ERROR_BAD_STRIDE},
      {"the lowest stride", 640, 480, FT_PIXEL_BGR, INT64_MIN, low, FT_ERROR_BAD_STRIDE},
      {"ending at the top of the address space", 640, 2, FT_PIXEL_BGR, 1920, address(UINTPTR_MAX - 3840), FT_OK},
      {"a byte past the top of the address space", 640, 2, FT_PIXEL_BGR, 1920, address(UINTPTR_MAX - 3839),
       FT_ERROR_BAD_FRAME_SIZE},
      {"one row from the last byte of the address space", 1, 1, FT_PIXEL_RGB, 3, address(UINTPTR_MAX), FT_ERROR_BAD_FRAME_SIZE},
  };
  for (const Case& c : cases) {
    // The row order must not change the verdict, because both orders cover the same bytes.
    for (const int32_t order : {FT_ROWS_TOP_DOWN, FT_ROWS_BOTTOM_UP}) {
      SCOPED_TRACE(std::string(c.name) + (order == FT_ROWS_TOP_DOWN ? ", top-down" : ", bottom-up"));
      FtFrame frame{};
      frame.pixels = c.pixels;
      frame.width = c.width;
      frame.height = c.height;
      frame.stride_bytes = c.stride;
      frame.pixel_format = c.format;
      frame.row_order = order;
      fl::PixelSource source;
      ASSERT_EQ(fl::pixelSourceFromFrame(frame, source), c.expected);
      if (c.expected != FT_OK) continue;
      // The picture's top row: first in memory, or last for a bottom-up buffer.
      const ptrdiff_t lastRow = static_cast<ptrdiff_t>(c.stride) * (c.height - 1);
      // A bottom-up buffer is viewed from its last row with a negative step. For 640x2 BGR with
      // stride 1920 the base is pixels + 1920 and the step -1920, so the picture's bottom row, y =
      // 1, lies at pixels again.
      EXPECT_EQ(source.base, order == FT_ROWS_TOP_DOWN ? c.pixels : c.pixels + lastRow);
      EXPECT_EQ(source.rowStep, order == FT_ROWS_TOP_DOWN ? c.stride : -c.stride);
      EXPECT_EQ(source.pixel(0, c.height - 1), order == FT_ROWS_TOP_DOWN ? c.pixels + lastRow : c.pixels);
    }
  }
}

}  // namespace
