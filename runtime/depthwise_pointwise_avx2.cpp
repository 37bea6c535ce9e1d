// Built with AVX2 and FMA code generation; called only where the processor has them.
#define FL_KERNEL_NAMESPACE avx2
#include "depthwise_pointwise_kernel.inc"
