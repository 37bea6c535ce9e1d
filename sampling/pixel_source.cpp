/*
 * Describes a frame as a base address with signed row and pixel steps, so flipped or turned
 * pictures are sampled by the same arithmetic, without a copy.
 */
#include "pixel_source.h"

namespace fl {

int32_t bytesPerPixel(PixelLayout layout) {
  return layout == PixelLayout::BGRA || layout == PixelLayout::RGBA ? 4 : 3;
}

PixelSource makePixelSource(const uint8_t* pixels, int32_t width, int32_t height, int64_t strideBytes,
                            PixelLayout layout, RowOrder order) {
  PixelSource source;
  source.width = width;
  source.height = height;
  source.pixelStep = bytesPerPixel(layout);
  const bool redFirst = layout == PixelLayout::RGBA || layout == PixelLayout::RGB;
  source.red = redFirst ? 0 : 2;
  source.green = 1;
  source.blue = redFirst ? 2 : 0;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(strideBytes);
  if (order == RowOrder::BottomUp) {
    // Row 0 is the last one stored: with height 3 and stride 100, row 2 lies at 200 - 2 * 100 = 0.
    source.base = pixels + static_cast<ptrdiff_t>(height - 1) * stride;
    source.rowStep = -stride;
  } else {
    source.base = pixels;
    source.rowStep = stride;
  }
  return source;
}

PixelSource turnedBgraFrame(const uint8_t* pixels, int32_t width, int32_t height) {
  PixelSource source;
  source.width = width;
  source.height = height;
  source.pixelStep = -4;
  source.rowStep = -static_cast<ptrdiff_t>(width) * 4;
  // Channel offsets still count forward, as the negative step moves by whole pixels.
  source.red = 2;
  source.green = 1;
  source.blue = 0;
  if (pixels != nullptr && width > 0 && height > 0) {
    // Rows are packed; for 4 x 2 the base is byte 28, and pixel (3, 1) lies at 28 - 16 - 12 = 0.
    source.base = pixels + (static_cast<ptrdiff_t>(height) * width - 1) * 4;
  }
  return source;
}

}  // namespace fl
