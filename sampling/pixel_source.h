// A read-only view of a frame in the host's own buffer. The pixel layout and the row order are
// resolved once into a base pointer, a signed row step and channel offsets, so that code sampling
// the picture never branches on either.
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
  int32_t pixelStep = 0;
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;

  const uint8_t* pixel(int32_t x, int32_t y) const { return base + y * rowStep + x * pixelStep; }
};

int32_t bytesPerPixel(PixelLayout layout);

// The caller has checked the arguments: width, height > 0, strideBytes >= width * bytesPerPixel
// and the whole buffer, height rows of strideBytes, addressable.
PixelSource makePixelSource(const uint8_t* pixels, int32_t width, int32_t height, int64_t strideBytes,
                            PixelLayout layout, RowOrder order);

}  // namespace fl
