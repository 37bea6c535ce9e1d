#include "input_normalization.h"

namespace fl {

namespace {
// Sixteen pixels: the channel pattern repeats every three values, so a block of 48 values lines the
// per-value mean and scale up with whole vectors at every width, and the loop over the block is
// plain enough for the compiler's vectoriser on every target.
constexpr int kBlockPixels = 16;
constexpr int kBlockValues = kBlockPixels * 3;
}  // namespace

void normalizePixels(const uint8_t* rgb, int64_t pixels, const float mean[3], const float scale[3], float* out) {
  float blockMean[kBlockValues], blockScale[kBlockValues];
  for (int i = 0; i < kBlockValues; ++i) {
    blockMean[i] = mean[i % 3];
    blockScale[i] = scale[i % 3];
  }
  int64_t done = 0;
  for (; done + kBlockPixels <= pixels; done += kBlockPixels, rgb += kBlockValues, out += kBlockValues) {
    for (int i = 0; i < kBlockValues; ++i) out[i] = (static_cast<float>(rgb[i]) - blockMean[i]) * blockScale[i];
  }
  const int64_t rest = (pixels - done) * 3;
  for (int64_t i = 0; i < rest; ++i) out[i] = (static_cast<float>(rgb[i]) - blockMean[i]) * blockScale[i];
}

}  // namespace fl
