#include "depthwise_pointwise.h"

namespace fl {
namespace avx512 {
bool run(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*);
}
namespace avx2 {
bool run(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*);
}

namespace {
enum class Isa { NONE, AVX2, AVX512 };
Isa isa() {
  static const Isa found = __builtin_cpu_supports("avx512f")                               ? Isa::AVX512
                           : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Isa::AVX2
                                                                                           : Isa::NONE;
  return found;
}
}  // namespace

bool depthwisePointwiseSupported(int32_t channels, int32_t outChannels) {
  if (isa() == Isa::NONE) return false;
  return (channels == 16 || channels == 32) && (outChannels == 16 || outChannels == 32 || outChannels == 64);
}

void runDepthwisePointwise(const float* input, const DepthwisePointwiseWeights& weights,
                           const DepthwisePointwiseShape& shape, float* output) {
  if (isa() == Isa::AVX512)
    avx512::run(input, weights, shape, output);
  else
    avx2::run(input, weights, shape, output);
}

}  // namespace fl
