/*
 * Computes a 3x3 depthwise convolution of stride 1 with one pixel of zero padding and a final
 * clamp, on maps whose channels lie together per pixel. The AVX-512 kernel takes 16 channels at a
 * time through the whole map, and in each row does the left column, then groups of four pixels,
 * then the rest. Callers must ask directDepthwiseAvailable first, since on other processor
 * families the kernel is an empty stub that writes nothing.
 */
#include "depthwise_direct.h"

#if defined(__x86_64__) || defined(__i386__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns about the undefined lanes its own AVX-512 intrinsics start from.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define FL_HAVE_AVX512_KERNEL 1
#endif

namespace fl {

#ifdef FL_HAVE_AVX512_KERNEL

// The channel count must be a multiple of 16, because whole vectors are loaded and stored. A null
// bias counts as zeros.
__attribute__((target("avx512f"))) void directDepthwise3x3(const float* x, int32_t height, int32_t width,
                                                            int32_t channels, const float* weights,
                                                            const float* bias, float outMin, float outMax, float* y) {
  const __m512 lo = _mm512_set1_ps(outMin), hi = _mm512_set1_ps(outMax);
  // Weights are [C][9]: tap k of 16 consecutive channels sits 9 floats apart.
  const __m512i tapStride = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                               _mm512_set1_epi32(9));
  const int64_t C = channels, rowStride = int64_t(width) * channels;
  // Channel blocks outside, so that each block's taps are gathered once.
  for (int64_t c = 0; c < C; c += 16) {
    const __m512 b = bias ? _mm512_loadu_ps(bias + c) : _mm512_setzero_ps();
    __m512 w[9];
    // Lane j of w[k] takes weights[(c + j) * 9 + k], which turns the per-channel order into one
    // vector per tap. The scale 4 is the size of a float in bytes.
    for (int k = 0; k < 9; ++k) w[k] = _mm512_i32gather_ps(tapStride, weights + c * 9 + k, 4);
    for (int32_t oy = 0; oy < height; ++oy) {
      // The three input rows around this output row; null where a row lies in the zero padding.
      const float* rows[3];
      // Skipping a null row has the same effect as adding zeros. With height 1 only the middle row
      // remains.
      for (int k = 0; k < 3; ++k) {
        const int32_t iy = oy + k - 1;
        rows[k] = (iy < 0 || iy >= height) ? nullptr : x + iy * rowStride;
      }
      float* outRow = y + oy * rowStride;
      __m512 acc[4];
      int32_t ox = 0;
      // Left edge: no left tap.
      acc[0] = b;
      for (int k = 0; k < 3; ++k) {
        const float* r = rows[k];
        if (!r) continue;
        acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(r + c), w[3 * k + 1], acc[0]);
        // In a map one pixel wide the right neighbour is padding too.
        if (width > 1) acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(r + C + c), w[3 * k + 2], acc[0]);
      }
      _mm512_storeu_ps(outRow + c, _mm512_min_ps(_mm512_max_ps(acc[0], lo), hi));
      // With width 8, column 0 is done above, one group of four covers columns 1 to 4, and the
      // last loop does 5 to 7.
      ox = 1;
      // Interior, four pixels at a time: columns ox - 1 ... ox + 4 all exist.
      for (; ox + 4 < width; ox += 4) {
        acc[0] = acc[1] = acc[2] = acc[3] = b;
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          // Stepping back one pixel makes p0 the left neighbour of the first output. The six
          // loaded pixels then serve four overlapping windows of three.
          r += (ox - 1) * C + c;
          const __m512 p0 = _mm512_loadu_ps(r), p1 = _mm512_loadu_ps(r + C), p2 = _mm512_loadu_ps(r + 2 * C);
          const __m512 p3 = _mm512_loadu_ps(r + 3 * C), p4 = _mm512_loadu_ps(r + 4 * C), p5 = _mm512_loadu_ps(r + 5 * C);
          const __m512 w0 = w[3 * k], w1 = w[3 * k + 1], w2 = w[3 * k + 2];
          acc[0] = _mm512_fmadd_ps(p2, w2, _mm512_fmadd_ps(p1, w1, _mm512_fmadd_ps(p0, w0, acc[0])));
          acc[1] = _mm512_fmadd_ps(p3, w2, _mm512_fmadd_ps(p2, w1, _mm512_fmadd_ps(p1, w0, acc[1])));
          acc[2] = _mm512_fmadd_ps(p4, w2, _mm512_fmadd_ps(p3, w1, _mm512_fmadd_ps(p2, w0, acc[2])));
          acc[3] = _mm512_fmadd_ps(p5, w2, _mm512_fmadd_ps(p4, w1, _mm512_fmadd_ps(p3, w0, acc[3])));
        }
        for (int i = 0; i < 4; ++i)
          _mm512_storeu_ps(outRow + (ox + i) * C + c, _mm512_min_ps(_mm512_max_ps(acc[i], lo), hi));
      }
      // The rest, the last column without its right tap.
      for (; ox < width; ++ox) {
        acc[0] = b;
        for (int k = 0; k < 3; ++k) {
          const float* r = rows[k];
          if (!r) continue;
          r += ox * C + c;
          // ox is at least 1 here, so the left neighbour always exists.
          acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(r - C), w[3 * k], acc[0]);
          acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(r), w[3 * k + 1], acc[0]);
          if (ox + 1 < width) acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(r + C), w[3 * k + 2], acc[0]);
        }
        _mm512_storeu_ps(outRow + ox * C + c, _mm512_min_ps(_mm512_max_ps(acc[0], lo), hi));
      }
    }
  }
}

// The kernel exists for one level only, so a request for AVX2 is refused even on a processor with
// AVX-512.
bool directDepthwiseAvailable(KernelIsa isa, int32_t channels) {
  return isa == KernelIsa::AVX512 && detectedKernelIsa() == KernelIsa::AVX512 && channels > 0 && channels % 16 == 0;
}

#else

void directDepthwise3x3(const float*, int32_t, int32_t, int32_t, const float*, const float*, float, float, float*) {}
bool directDepthwiseAvailable(KernelIsa, int32_t) { return false; }

#endif

}  // namespace fl
