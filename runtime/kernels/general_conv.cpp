// The general convolution's loops (see general_conv.h), one copy per level. Plain C++ only: the
// level's flags let the compiler vectorise the innermost loops, which run over contiguous channels.
#include <algorithm>
#include <cstddef>

#include "general_conv.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {

// Builds each output pixel directly in y: the bias is copied in, every tap that lands inside the
// input adds its products, and the sum is clamped last. The weights must be in the order
// generalConvWeights writes, which picks its layout by the same generalConvIsDepthwise test. Since
// y holds the running sums, it must not overlap the input or the weights.
void generalConv(const float* __restrict x, const float* __restrict packed, const GeneralConvShape& s,
                 float* __restrict y) {
  const ptrdiff_t c = s.channels, co = s.outChannels, groups = s.groups;
  const ptrdiff_t cig = c / groups, cog = co / groups;
  const ptrdiff_t taps = ptrdiff_t(s.kernelHeight) * s.kernelWidth;
  // The bias sits right behind the weights: one group of 8 channels into 16 with a 3x3 window puts
  // it at 9 * 8 * 16 = 1152.
  const float* __restrict bias = packed + taps * cig * co;
  const bool depthwise = generalConvIsDepthwise(s);
  const float lo = s.outMin, hi = s.outMax;
  for (ptrdiff_t n = 0; n < s.batch; ++n)
    for (ptrdiff_t oy = 0; oy < s.outHeight; ++oy)
      for (ptrdiff_t ox = 0; ox < s.outWidth; ++ox) {
        float* __restrict out = y + ((n * s.outHeight + oy) * s.outWidth + ox) * co;
        for (ptrdiff_t o = 0; o < co; ++o) out[o] = bias[o];
        for (ptrdiff_t ky = 0; ky < s.kernelHeight; ++ky) {
          const ptrdiff_t iy = oy * s.strideY - s.padTop + ky * s.dilationY;
          // Skipping the row equals padding with zeros: with padTop 1, row 0's first tap row is at
          // -1.
          if (iy < 0 || iy >= s.height) continue;
          for (ptrdiff_t kx = 0; kx < s.kernelWidth; ++kx) {
            const ptrdiff_t ix = ox * s.strideX - s.padLeft + kx * s.dilationX;
            if (ix < 0 || ix >= s.width) continue;
            const float* __restrict in = x + ((n * s.height + iy) * s.width + ix) * c;
            const ptrdiff_t t = ky * s.kernelWidth + kx;
            if (depthwise) {
              const float* __restrict w = packed + t * c;
              for (ptrdiff_t ch = 0; ch < c; ++ch) out[ch] += in[ch] * w[ch];
              continue;
            }
            for (ptrdiff_t g = 0; g < groups; ++g) {
              float* __restrict outGroup = out + g * cog;
              // A group's taps lie together, so with 9 taps and 4 x 8 weights per tap, group 1's
              // tap 2 starts at (9 + 2) * 32 = 352.
              const float* __restrict w = packed + (g * taps + t) * cig * cog;
              for (ptrdiff_t i = 0; i < cig; ++i) {
                const float v = in[g * cig + i];
                const float* __restrict wi = w + i * cog;
                for (ptrdiff_t o = 0; o < cog; ++o) outGroup[o] += v * wi[o];
              }
            }
          }
        }
        for (ptrdiff_t o = 0; o < co; ++o) out[o] = std::min(std::max(out[o], lo), hi);
      }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
