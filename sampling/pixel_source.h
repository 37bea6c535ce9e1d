// A read-only view of a frame in the host's own buffer. The pixel layout, the row order and any turn
// by 180 degrees are resolved once into a base pointer, signed row and pixel steps and channel
// offsets, so that code sampling the picture never branches on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fl {

enum class PixelLayout : int32_t { BGRA, RGBA, BGR, RGB };
enum class RowOrder : int32_t { TopDown, BottomUp };

// Picture pixel (x, y), y = 0 at the top of the picture as the host shows it, starts at
// base + y * rowStep + x * pixelStep; its red, green and blue bytes lie `red`, `green` and `blue`
// bytes further. Only bytes of pixels 0 <= x < width, 0 <= y < height are ever read.
struct PixelSource {
  const uint8_t* base = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t rowStep = 0;  // negative for a buffer whose first row is the bottom of the picture
  int32_t pixelStep = 0;  // negative for a picture turned against the buffer
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;

  const uint8_t* pixel(int32_t x, int32_t y) const {
    return base + static_cast<ptrdiff_t>(y) * rowStep + static_cast<ptrdiff_t>(x) * pixelStep;
  }
};

int32_t bytesPerPixel(PixelLayout layout);

// The caller has checked the arguments: width, height > 0, strideBytes >= width * bytesPerPixel
// and the whole buffer, height rows of strideBytes, addressable.
PixelSource makePixelSource(const uint8_t* pixels, int32_t width, int32_t height, int64_t strideBytes,
                            PixelLayout layout, RowOrder order);

// The frame as the exports see it: width x height pixels of 4 bytes, rows packed, turned by 180
// degrees, with bytes 2, 1, 0 of each pixel as red, green, blue. Picture pixel (x, y) is host pixel
// (width-1-x, height-1-y): the base is the buffer's last pixel and both steps are negative. Null
// pixels or a size <= 0 give a view with a null base.
PixelSource turnedBgraFrame(const uint8_t* pixels, int32_t width, int32_t height);

}  // namespace fl
