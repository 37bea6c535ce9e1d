// The vector kernels built with AVX-512 code generation; called only where the processor has it.
#define FL_KERNEL_NAMESPACE avx512
#include "depthwise_pointwise_kernel.inc"
#include "image_conv_kernel.inc"
#include "add_prelu_kernel.inc"
