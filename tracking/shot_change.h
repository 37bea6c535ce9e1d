// Telling a change of shot from motion within one: a small grey thumbnail of each frame compared
// with the previous frame's. Sensor noise and a face moving within the shot change it little; a
// cut changes most of it.
#pragma once

#include <array>
#include <cstdint>

#include "pixel_source.h"

namespace fl {

constexpr int32_t kThumbnailWidth = 32;
constexpr int32_t kThumbnailHeight = 18;

struct FrameThumbnail {
  std::array<uint8_t, kThumbnailWidth * kThumbnailHeight> grey{};
  bool valid = false;
};

// Each cell the mean of 2 x 2 samples spread over it, so that noise and fine texture average out.
void makeThumbnail(const PixelSource& frame, FrameThumbnail& thumbnail);

// Mean absolute difference of the cells, 0..1 (1: black against white everywhere); 0 when either
// thumbnail is not valid.
float thumbnailDifference(const FrameThumbnail& a, const FrameThumbnail& b);

}  // namespace fl
