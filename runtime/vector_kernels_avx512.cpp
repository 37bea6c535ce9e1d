// The vector kernels built with AVX-512 code generation (thirty-two 16-float registers); called
// only where the processor has it.
#define FL_KERNEL_NAMESPACE avx512
#define FL_VECTOR_FLOATS 16
#define FL_VECTOR_REGISTERS 32
#include "depthwise_pointwise_kernel.inc"
#include "image_conv_kernel.inc"
#include "add_prelu_kernel.inc"
