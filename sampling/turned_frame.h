// The host's frame as the exports see it: 4-byte pixels, rows packed, turned by 180 degrees, with
// bytes 2, 1, 0 of each pixel as red, green, blue. Nothing is copied; indices are mirrored on read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fl {

struct TurnedFrame {
  const uint8_t* pixels = nullptr;  // width * height * 4 bytes, only read
  int32_t width = 0;
  int32_t height = 0;

  // The first byte of the host pixel that is turned-frame pixel (row, column); both inside the frame.
  const uint8_t* pixelAt(int64_t row, int64_t column) const {
    const size_t hostRow = static_cast<size_t>(height - 1 - row);
    const size_t hostColumn = static_cast<size_t>(width - 1 - column);
    return pixels + (hostRow * static_cast<size_t>(width) + hostColumn) * 4;
  }
};

// Red, green, blue of a host pixel (byte 3 is not read).
constexpr int kRedByte = 2;
constexpr int kGreenByte = 1;
constexpr int kBlueByte = 0;

}  // namespace fl
