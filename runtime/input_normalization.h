// The conversion of 8-bit pixels into a network's float input: (byte - mean) / norm per channel.
#pragma once

#include <cstdint>

namespace fl {

// out[3 i + c] = (float(rgb[3 i + c]) - mean[c]) * scale[c] for i < pixels: one subtraction and one
// multiplication in float per value, so every value is the same whichever path computes it.
void normalizePixels(const uint8_t* rgb, int64_t pixels, const float mean[3], const float scale[3], float* out);

}  // namespace fl
