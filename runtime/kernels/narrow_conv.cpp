// The narrow convolution kernel, compiled once per instruction-set level (see CMakeLists.txt).
// Plain C++ only: anything inline from a library header would be compiled with these flags too.
#include "narrow_conv.h"
#include "panel_pixels.h"

#include <type_traits>

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

template <int NV, int CT, bool Contiguous>
void run(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  // As many pixels as the registers hold, fewer where each tap addresses them one by one.
  constexpr int P = Contiguous ? (kRegisters >= 32 ? 24 : 12) / NV : (NV == 1 ? 8 : 4);
  const int32_t total = s.outHeight * s.outWidth;
  const float* bias = packed + int64_t(s.kernelHeight) * s.kernelWidth * s.channels * NV * W;
  const float* zeros = bias + NV * W;
  auto block = [&](auto pixels, int32_t q) {
    panelPixels<NV, decltype(pixels)::value, CT, Contiguous, true>(x, packed, bias, zeros, s, q, 0, y);
  };
  int32_t q = 0;
  for (; q + P <= total; q += P) block(std::integral_constant<int, P>(), q);
  for (; P > 4 && q + 4 <= total; q += 4) block(std::integral_constant<int, (P > 4 ? 4 : 1)>(), q);
  if (P > 2 && q + 2 <= total) block(std::integral_constant<int, (P > 2 ? 2 : 1)>(), q), q += 2;
  for (; q < total; ++q) block(std::integral_constant<int, 1>(), q);
}

template <int NV, int C>
void dispatch(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  const bool contiguous = s.kernelHeight == 1 && s.kernelWidth == 1 && s.strideY == 1 && s.strideX == 1 &&
                          s.padTop == 0 && s.padLeft == 0 && s.outHeight == s.height && s.outWidth == s.width;
  if (contiguous)
    run<NV, C, true>(x, packed, s, y);
  else
    run<NV, 0, false>(x, packed, s, y);
}

}  // namespace

int32_t narrowConvPanel(int32_t outChannels) { return (outChannels + W - 1) / W * W; }

bool narrowConv(const float* x, const float* packed, const NarrowConvShape& s, float* y) {
  const int32_t vectors = (s.outChannels + W - 1) / W;
#define FL_CASE(nv, c)                             \
  if (vectors == nv && s.channels == c) {          \
    dispatch<nv, c>(x, packed, s, y);              \
    return true;                                   \
  }
  FL_CASE(1, 64) FL_CASE(1, 128) FL_CASE(1, 256) FL_CASE(2, 64) FL_CASE(2, 128) FL_CASE(2, 256)
#undef FL_CASE
  return false;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
