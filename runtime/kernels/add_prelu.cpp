// The ADD + PReLU kernel, compiled once per instruction-set level (see CMakeLists.txt).
#include "add_prelu.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {

static inline Vec maximum(Vec x, Vec y) { return x > y ? x : y; }

void addPrelu(const float* a, const float* b, const float* alpha, const AddPreluShape& s, float* y) {
  const int64_t C = s.channels, CB = s.shortcutChannels;
  const Vec lo = splat(s.lo), hi = splat(s.hi), zero = splat(0.0f);
  if (s.pooled) {
    const int64_t rowStride = int64_t(s.poolWidth) * CB;
    for (int64_t oy = 0; oy < s.height; ++oy)
      for (int64_t ox = 0; ox < s.width; ++ox, a += C, y += C) {
        // b stays at the start of the map: with CB 16 and poolWidth 8, oy 1 and ox 2 give 2 * 128
        // + 64 = 320, the value at row 2, column 4.
        const float* top = b + 2 * oy * rowStride + 2 * ox * CB;
        const float* bottom = top + rowStride;
        int64_t c = 0;
        // No remainder loop follows, so CB and C must be multiples of W, or the last vector would
        // run into the next pixel.
        for (; c < CB; c += W) {
          const Vec pooled = maximum(maximum(load(top + c), load(top + CB + c)),
                                     maximum(load(bottom + c), load(bottom + CB + c)));
          const Vec v = clamp(load(a + c) + pooled, lo, hi);
          store(y + c, v < zero ? v * load(alpha + c) : v);
        }
        // Adding nothing equals adding a zero pad, but the clamp and the slope still apply.
        for (; c < C; c += W) {
          const Vec v = clamp(load(a + c), lo, hi);
          store(y + c, v < zero ? v * load(alpha + c) : v);
        }
      }
    return;
  }
  // Here both maps have the same pixels, so the pointers advance together, b by its own CB.
  for (int64_t p = 0; p < s.pixels; ++p, a += C, b += CB, y += C) {
    int64_t c = 0;
    for (; c < CB; c += W) {
      const Vec v = clamp(load(a + c) + load(b + c), lo, hi);
      store(y + c, v < zero ? v * load(alpha + c) : v);
    }
    for (; c < C; c += W) {
      const Vec v = clamp(load(a + c), lo, hi);
      store(y + c, v < zero ? v * load(alpha + c) : v);
    }
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
