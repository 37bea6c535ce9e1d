// The dense convolution kernel, compiled once per vector level (see CMakeLists.txt).
// Plain C++ only: anything inline from a library header would be compiled with these flags too.
#include "dense_conv.h"
#include "panel_pixels.h"

#include <type_traits>

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

template <int NV, bool Contiguous>
void run(const float* x, const float* packed, const DenseConvShape& s, float* y) {
  // As many pixels as the registers hold, fewer where each tap addresses them one by one.
  constexpr int P = Contiguous ? (kRegisters >= 32 ? 24 : 12) / NV : (NV == 1 ? 8 : 4);
  constexpr int panel = NV * W;
  const int32_t total = s.outHeight * s.outWidth, C = s.channels;
  const int32_t taps = s.kernelHeight * s.kernelWidth, panels = (s.outChannels + panel - 1) / panel;
  const float* bias = packed + int64_t(panels) * taps * C * panel;
  const float* zeros = bias + int64_t(panels) * panel;
  for (int32_t k = 0; k < panels; ++k) {
    const float* wp = packed + int64_t(k) * taps * C * panel;
    const float* b = bias + k * panel;
    const int32_t first = k * panel;
    // The channel count is read from the shape (CT 0), the contiguous path's rows through pointers
    // too; a 1x1 layer of a channel count fixed at compile time reads its pixels' rows as constant
    // offsets from one pointer.
    auto blocks = [&](auto channels) {
      constexpr int CT = decltype(channels)::value;
      constexpr bool inPlace = Contiguous && CT > 0;
      auto block = [&](auto pixels, int32_t q) {
        panelPixels<NV, decltype(pixels)::value, CT, inPlace, false>(x, wp, b, zeros, s, q, first, y);
      };
      int32_t q = 0;
      for (; q + P <= total; q += P) block(std::integral_constant<int, P>(), q);
      for (; P > 4 && q + 4 <= total; q += 4) block(std::integral_constant<int, (P > 4 ? 4 : 1)>(), q);
      if (P > 2 && q + 2 <= total) block(std::integral_constant<int, (P > 2 ? 2 : 1)>(), q), q += 2;
      for (; q < total; ++q) block(std::integral_constant<int, 1>(), q);
    };
    if (Contiguous && NV == 4 && C == 48)
      blocks(std::integral_constant<int, 48>());
    else if (Contiguous && NV == 4 && C == 64)
      blocks(std::integral_constant<int, 64>());
    else if (Contiguous && NV == 4 && C == 256)
      blocks(std::integral_constant<int, 256>());
    else
      blocks(std::integral_constant<int, 0>());
  }
}

template <int NV>
void dispatch(const float* x, const float* packed, const DenseConvShape& s, float* y) {
  const bool contiguous = s.kernelHeight == 1 && s.kernelWidth == 1 && s.strideY == 1 && s.strideX == 1 &&
                          s.padTop == 0 && s.padLeft == 0 && s.outHeight == s.height && s.outWidth == s.width;
  if (contiguous)
    run<NV, true>(x, packed, s, y);
  else
    run<NV, false>(x, packed, s, y);
}

}  // namespace

// One vector for a layer that fills no more, else two; four for the wide layers where the
// registers hold four vectors of sums for enough pixels, so that each broadcast serves four.
constexpr bool kWidePanels = kRegisters >= 32;
int32_t denseConvPanel(int32_t outChannels) {
  return outChannels <= W ? W : kWidePanels && outChannels >= 4 * W ? 4 * W : 2 * W;
}

void denseConv(const float* x, const float* packed, const DenseConvShape& s, float* y) {
  if (s.outChannels <= W)
    dispatch<1>(x, packed, s, y);
  else if (kWidePanels && s.outChannels >= 4 * W)
    dispatch<(kWidePanels ? 4 : 2)>(x, packed, s, y);
  else
    dispatch<2>(x, packed, s, y);
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
