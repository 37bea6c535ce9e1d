/*
 * Reduces a frame to a small grey grid by sparse sampling and averaging, then scores two such
 * grids by their mean absolute difference.
 */
#include "shot_change.h"

#include <cstdlib>

#include "affine_warp.h"

namespace fl {

namespace {
constexpr int32_t kSamples = 2;  // per cell and direction
constexpr int32_t kSampledWidth = kThumbnailWidth * kSamples;
constexpr int32_t kSampledHeight = kThumbnailHeight * kSamples;
}  // namespace

void makeThumbnail(const PixelSource& frame, FrameThumbnail& thumbnail) {
  // The whole frame stretched onto the sample grid, each sample at its cell's centre in the frame.
  const double sx = static_cast<double>(frame.width) / kSampledWidth;
  const double sy = static_cast<double>(frame.height) / kSampledHeight;
  // Sample u reads x = (u + 0.5) * sx - 0.5, as pixel centres are whole numbers: at width 1920, sx
  // is 30 and sample 0 reads 14.5.
  const AffineMap map{{sx, 0.0, 0.5 * sx - 0.5, 0.0, sy, 0.5 * sy - 0.5}};
  std::array<uint8_t, kSampledWidth * kSampledHeight * 3> rgb;
  warpAffineToRgb(frame, map, rgb.data(), kSampledWidth, kSampledHeight, 0);
  for (int32_t cy = 0; cy < kThumbnailHeight; ++cy) {
    for (int32_t cx = 0; cx < kThumbnailWidth; ++cx) {
      int32_t sum = 0;
      for (int32_t y = 0; y < kSamples; ++y) {
        const uint8_t* p = rgb.data() + ((cy * kSamples + y) * kSampledWidth + cx * kSamples) * 3;
        for (int32_t x = 0; x < kSamples; ++x, p += 3) sum += p[0] + 2 * p[1] + p[2];
      }
      // Weights 1, 2, 1 over four samples total 16, so the divisor must change with kSamples;
      // adding 8 rounds to nearest, and white gives 4088 / 16 = 255.
      thumbnail.grey[cy * kThumbnailWidth + cx] = static_cast<uint8_t>((sum + 8) / 16);
    }
  }
  thumbnail.valid = true;
}

float thumbnailDifference(const FrameThumbnail& a, const FrameThumbnail& b) {
  // With no earlier thumbnail to compare, 0 cannot exceed a non-negative cut threshold.
  if (!a.valid || !b.valid) return 0.0f;
  int32_t sum = 0;
  for (size_t i = 0; i < a.grey.size(); ++i) sum += std::abs(static_cast<int32_t>(a.grey[i]) - b.grey[i]);
  return static_cast<float>(sum) / (255.0f * static_cast<float>(a.grey.size()));
}

}  // namespace fl
