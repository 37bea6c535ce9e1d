/*
 * Passes an image convolution to the AVX-512 or AVX2 build of the kernel, by the level the caller
 * gives. imageConvSupported has to accept the layer first, since a run at another level returns
 * with the output unwritten.
 */
#include "image_conv.h"

namespace fl {
#if FL_X86_KERNELS
namespace avx512 {
bool runImageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);
}
namespace avx2 {
bool runImageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);
}
#endif

bool imageConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  // Levels compare as integers, so one below the detected level passes too.
  if (isa == KernelIsa::NONE || int32_t(isa) > int32_t(detectedKernelIsa())) return false;
  return channels == 3 && (outChannels == 16 || outChannels == 32);
}

void runImageConv(KernelIsa isa, const float* input, const ImageConvWeights& weights, const ImageConvShape& shape,
                  float* output) {
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX512)
    avx512::runImageConv(input, weights, shape, output);
  else if (isa == KernelIsa::AVX2)
    avx2::runImageConv(input, weights, shape, output);
#else
  (void)isa; (void)input; (void)weights; (void)shape; (void)output;
#endif
}

}  // namespace fl
