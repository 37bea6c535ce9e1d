// The dense convolution's weights, rearranged once at load (see dense_conv.h).
#include <cstddef>

#include "dense_conv.h"

namespace fl {

std::vector<float> denseConvWeights(const float* weights, const float* bias, const DenseConvShape& s,
                                    int32_t panel) {
  const size_t taps = size_t(s.kernelHeight) * size_t(s.kernelWidth), channels = size_t(s.channels);
  const size_t width = size_t(panel), panels = (size_t(s.outChannels) + width - 1) / width;
  // The zero fill is part of the result: the loops below write only real outputs, so the lanes
  // past outChannels, a null bias and the last `channels` floats stay zero.
  std::vector<float> packed(panels * taps * channels * width + panels * width + channels, 0.0f);
  for (size_t o = 0; o < size_t(s.outChannels); ++o) {
    // With a panel of 16, output 19 starts at lane 3 of panel 1, and its successive weights lie 16
    // floats apart.
    float* column = packed.data() + (o / width) * taps * channels * width + o % width;
    for (size_t t = 0; t < taps; ++t)
      for (size_t c = 0; c < channels; ++c) column[(t * channels + c) * width] = weights[(o * taps + t) * channels + c];
  }
  float* paddedBias = packed.data() + panels * taps * channels * width;
  if (bias)
    for (size_t o = 0; o < size_t(s.outChannels); ++o) paddedBias[o] = bias[o];
  return packed;
}

}  // namespace fl
