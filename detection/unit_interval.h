// Clamping to [0, 1], shared by the prior table and the box decoding.
#pragma once

namespace fl {

// NaN passes through unchanged: both tests are false for it.
inline float clampUnit(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace fl
