// The vector kernels built with AVX2 and FMA code generation (sixteen 8-float registers); called
// only where the processor has them.
#define FL_KERNEL_NAMESPACE avx2
#define FL_VECTOR_FLOATS 8
#define FL_VECTOR_REGISTERS 16
#include "depthwise_pointwise_kernel.inc"
#include "image_conv_kernel.inc"
#include "add_prelu_kernel.inc"
