// A residual ADD and the PReLU that follows it, in one pass over the maps; optionally the shortcut
// has fewer channels than the sum (the face-mesh network's channel PAD of the shortcut), and then
// it is added into the first channels only, so that the zero-padded copy is never written.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct AddPreluShape {
  int64_t pixels;
  int32_t channels;          // of the sum, the residual input and the output
  int32_t shortcutChannels;  // of the shortcut input; at most channels
  float lo, hi;              // the ADD's clamp, before the PReLU
};

// True if a kernel exists for these channel counts at level `isa` (which the processor must have).
bool addPreluSupported(KernelIsa isa, int32_t channels, int32_t shortcutChannels);

// y[p][c] = prelu(clamp(residual[p][c] + (c < shortcutChannels ? shortcut[p][c] : 0))), alpha per c.
// Only at a level and for channel counts that addPreluSupported accepts.
void runAddPrelu(KernelIsa isa, const float* residual, const float* shortcut, const float* alpha,
                 const AddPreluShape& shape, float* y);

}  // namespace fl
