// A residual ADD and the PReLU that follows it, in one pass over the maps. The shortcut may have
// fewer channels than the sum (the face-mesh network's channel PAD of the shortcut): it is then
// added into the first channels only, so that the zero-padded copy is never written. It may also
// be the 2x2 stride-2 max-pool of a map twice the size (the shortcut of a downsampling block),
// taken as it is added.
#pragma once

#include <cstdint>

#include "kernel_isa.h"

namespace fl {

struct AddPreluShape {
  int64_t pixels;
  int32_t channels;          // of the sum, the residual input and the output
  int32_t shortcutChannels;  // of the shortcut input; at most channels
  float lo, hi;              // the ADD's clamp, before the PReLU
  // Pooled shortcut: the sum is height x width pixels (pixels = height * width) and the shortcut
  // input is a map poolWidth pixels wide with at least 2 * height rows and 2 * width columns.
  bool pooled = false;
  int32_t height = 0, width = 0, poolWidth = 0;
};

// True if a kernel exists for these channel counts at level `isa` (which the processor must have).
bool addPreluSupported(KernelIsa isa, int32_t channels, int32_t shortcutChannels);

// y[p][c] = prelu(clamp(residual[p][c] + (c < shortcutChannels ? shortcut[p][c] : 0))), alpha per c,
// where shortcut[p] is the maximum of its 2x2 window when pooled.
// Only at a level and for channel counts that addPreluSupported accepts.
void runAddPrelu(KernelIsa isa, const float* residual, const float* shortcut, const float* alpha,
                 const AddPreluShape& shape, float* y);

}  // namespace fl
