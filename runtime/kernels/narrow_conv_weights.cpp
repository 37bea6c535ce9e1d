// The narrow convolution's weights, rearranged once at load (see narrow_conv.h).
#include <cstddef>

#include "narrow_conv.h"

namespace fl {

// Turns weights stored output by output into one buffer where each tap and channel has its outputs
// side by side, so a kernel can load them as vectors. The plain panel, its bias and a run of zeros
// come first; small even-channel shapes get a second, pairwise copy behind them. `panel` must be
// at least `outChannels`, or neighbouring channels' entries would overwrite each other.
std::vector<float> narrowConvWeights(const float* weights, const float* bias, const NarrowConvShape& s,
                                     int32_t panel) {
  const std::size_t taps = std::size_t(s.kernelHeight) * std::size_t(s.kernelWidth);
  const std::size_t channels = std::size_t(s.channels);
  // The last `channels` floats are never written below, so they stay a row of zeros.
  const std::size_t plain = taps * channels * std::size_t(panel) + std::size_t(panel) + channels;
  const bool paired = s.outChannels <= kNarrowPairedOutputs && channels % 2 == 0;
  constexpr std::size_t kSlots = std::size_t(kNarrowPairedOutputs);
  std::vector<float> packed(plain + (paired ? taps * channels * kSlots + 2 * kSlots : 0), 0.0f);
  for (std::size_t o = 0; o < std::size_t(s.outChannels); ++o)
    for (std::size_t t = 0; t < taps; ++t)
      for (std::size_t c = 0; c < channels; ++c)
        packed[(t * channels + c) * std::size_t(panel) + o] = weights[(o * taps + t) * channels + c];
  float* paddedBias = packed.data() + taps * channels * std::size_t(panel);
  if (bias)
    for (std::size_t o = 0; o < std::size_t(s.outChannels); ++o) paddedBias[o] = bias[o];
  if (paired) {
    // Two adjacent channels interleave per output: channel 3, output 1 lands at 2 * kSlots + 3
    // within its tap.
    float* pairs = packed.data() + plain;
    for (std::size_t o = 0; o < std::size_t(s.outChannels); ++o)
      for (std::size_t t = 0; t < taps; ++t)
        for (std::size_t c = 0; c < channels; ++c)
          pairs[(t * channels + c - c % 2) * kSlots + 2 * o + c % 2] = weights[(o * taps + t) * channels + c];
    float* pairedBias = pairs + taps * channels * kSlots;
    // Each bias is stored twice, kSlots apart; without a bias both copies stay zero.
    if (bias)
      for (std::size_t o = 0; o < std::size_t(s.outChannels); ++o) pairedBias[o] = pairedBias[kSlots + o] = bias[o];
  }
  return packed;
}

}  // namespace fl
