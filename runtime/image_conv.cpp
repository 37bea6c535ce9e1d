#include "image_conv.h"

namespace fl {
namespace avx512 {
bool runImageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);
}
namespace avx2 {
bool runImageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);
}

namespace {
bool hasAvx512() {
  static const bool found = __builtin_cpu_supports("avx512f");
  return found;
}
bool hasAvx2() {
  static const bool found = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return found;
}
}  // namespace

bool imageConvSupported(int32_t channels, int32_t outChannels) {
  return (hasAvx512() || hasAvx2()) && channels == 3 && (outChannels == 16 || outChannels == 32);
}

void runImageConv(const float* input, const ImageConvWeights& weights, const ImageConvShape& shape, float* output) {
  if (hasAvx512())
    avx512::runImageConv(input, weights, shape, output);
  else
    avx2::runImageConv(input, weights, shape, output);
}

}  // namespace fl
