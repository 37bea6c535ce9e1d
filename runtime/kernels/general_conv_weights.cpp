// The general convolution's weights, rearranged once at load (see general_conv.h).
#include <cstddef>

#include "general_conv.h"

namespace fl {

// Moves the output channel from the outermost to the innermost index, so that generalConv's inner
// loops read consecutive weights.
std::vector<float> generalConvWeights(const float* weights, const float* bias, const GeneralConvShape& s) {
  const size_t taps = size_t(s.kernelHeight) * size_t(s.kernelWidth);
  const size_t groups = size_t(s.groups), cig = size_t(s.channels) / groups, cog = size_t(s.outChannels) / groups;
  const size_t count = taps * cig * size_t(s.outChannels);
  std::vector<float> packed(count + size_t(s.outChannels), 0.0f);
  for (size_t o = 0; o < size_t(s.outChannels); ++o) {
    const size_t g = o / cog, og = o % cog;
    for (size_t t = 0; t < taps; ++t)
      for (size_t i = 0; i < cig; ++i) {
        const float w = weights[(o * taps + t) * cig + i];
        // Depthwise weights have one input channel per output: with 8 channels, output 3's tap 2
        // lands at 2 * 8 + 3 = 19.
        if (generalConvIsDepthwise(s))
          packed[t * size_t(s.channels) + o] = w;
        else
          packed[((g * taps + t) * cig + i) * cog + og] = w;
      }
  }
  // Without a bias the tail keeps its initial zeros, which generalConv reads unconditionally.
  if (bias)
    for (size_t o = 0; o < size_t(s.outChannels); ++o) packed[count + o] = bias[o];
  return packed;
}

}  // namespace fl
