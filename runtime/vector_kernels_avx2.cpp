// The vector kernels built with AVX2 and FMA code generation; called only where the processor has them.
#define FL_KERNEL_NAMESPACE avx2
#include "depthwise_pointwise_kernel.inc"
#include "image_conv_kernel.inc"
#include "add_prelu_kernel.inc"
