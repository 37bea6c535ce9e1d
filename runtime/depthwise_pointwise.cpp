/*
 * Routes a fused depthwise and pointwise convolution to the kernel built for the requested level.
 * Callers ask depthwisePointwiseSupported first, because the dispatcher repeats no check and
 * leaves the output unwritten for any other level.
 */
#include "depthwise_pointwise.h"

namespace fl {
#if FL_X86_KERNELS
namespace avx512 {
bool run(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*);
}
namespace avx2 {
bool run(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*);
}
#endif

bool depthwisePointwiseSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  if (isa == KernelIsa::NONE || int32_t(isa) > int32_t(detectedKernelIsa())) return false;
  // 32 channels to 64 is accepted, but 64 to 64 is not.
  return (channels == 16 || channels == 32) && (outChannels == 16 || outChannels == 32 || outChannels == 64);
}

void runDepthwisePointwise(KernelIsa isa, const float* input, const DepthwisePointwiseWeights& weights,
                           const DepthwisePointwiseShape& shape, float* output) {
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX512)
    avx512::run(input, weights, shape, output);
  else if (isa == KernelIsa::AVX2)
    avx2::run(input, weights, shape, output);
#else
  (void)isa; (void)input; (void)weights; (void)shape; (void)output;
#endif
}

}  // namespace fl
