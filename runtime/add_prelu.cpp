/*
 * Dispatches one fused add-and-PReLU call to the AVX-512 or AVX2 kernel, according to the
 * requested level. Callers ask addPreluSupported first, because the dispatcher itself checks
 * nothing and leaves y unwritten for any other level.
 */
#include "add_prelu.h"

namespace fl {
#if FL_X86_KERNELS
namespace avx512 {
void runAddPrelu(const float*, const float*, const float*, const AddPreluShape&, float*);
}
namespace avx2 {
void runAddPrelu(const float*, const float*, const float*, const AddPreluShape&, float*);
}
#endif

bool addPreluSupported(KernelIsa isa, int32_t channels, int32_t shortcutChannels) {
  // The comparison relies on KernelIsa values rising with capability: a level above the detected
  // one is refused.
  if (isa == KernelIsa::NONE || int32_t(isa) > int32_t(detectedKernelIsa())) return false;
  return channels > 0 && channels % 16 == 0 && shortcutChannels > 0 && shortcutChannels % 16 == 0 &&
         shortcutChannels <= channels;
}

void runAddPrelu(KernelIsa isa, const float* residual, const float* shortcut, const float* alpha,
                 const AddPreluShape& shape, float* y) {
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX512)
    avx512::runAddPrelu(residual, shortcut, alpha, shape, y);
  else if (isa == KernelIsa::AVX2)
    avx2::runAddPrelu(residual, shortcut, alpha, shape, y);
#else
  (void)isa; (void)residual; (void)shortcut; (void)alpha; (void)shape; (void)y;
#endif
}

}  // namespace fl
