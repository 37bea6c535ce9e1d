// A dense layer (a convolution whose window is its whole input, one output pixel) with its weights
// held in half precision. Such a layer reads each weight once per run, so it runs at the speed its
// weights come from memory: the face mesh's 1404-output head has 1.6 MB of them in single
// precision. The network file stores its weights in half precision to begin with, so the halves
// hold exactly the same values and the sums are those of single-precision weights.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct DenseHalfShape {
  int32_t inputs, outputs;
  float lo, hi;  // clamp of the result
};

// True if the kernel exists for this layer size at level `isa` (which the processor must have).
bool denseHalfSupported(KernelIsa isa, int32_t inputs, int32_t outputs);

// Outputs per panel of the weights at level `isa`: the weights are [panels][inputs][panel] halves,
// the outputs rounded up to whole panels with zero weights; the bias is as many floats.
int32_t denseHalfPanel(KernelIsa isa);

// y[o] = clamp(bias[o] + sum over i in order of x[i] * w[o][i]) for o < outputs. Allocation-free.
// Only at a level and for sizes that denseHalfSupported accepts.
void runDenseHalf(KernelIsa isa, const float* x, const uint16_t* weights, const float* bias,
                  const DenseHalfShape& shape, float* y);

// The half-precision bits of v when v is exactly a half-precision value (zero, a normal or a
// subnormal half, or an infinity); false otherwise.
bool exactHalf(float v, uint16_t& half);

// The same for n values at once (half[k] for v[k]); false, with `half` partly written, as soon as
// one is not a half-precision value.
bool exactHalves(const float* v, int64_t n, uint16_t* half);

}  // namespace fl
