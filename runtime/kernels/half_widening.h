// Half-precision weights widened to the level's vectors, for the kernels that keep their weights
// as halves (compiled with F16C at AVX2; AVX-512F has the wide conversion itself; the portable
// copies, which are not given halves, convert each value in plain C++).
#pragma once

#if FL_VECTOR_FLOATS >= 8
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {

// W half-precision values from any address, widened to single precision.
static inline Vec widen(const uint16_t* p) {
#if FL_VECTOR_FLOATS == 16
  return Vec(_mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
#elif FL_VECTOR_FLOATS == 8
  return Vec(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  float f[W];
  for (int i = 0; i < W; ++i) {
    const uint32_t sign = uint32_t(p[i] & 0x8000u) << 16;
    uint32_t exponent = (p[i] >> 10) & 0x1fu, mantissa = p[i] & 0x3ffu, bits = sign;
    if (exponent == 0x1f) {
      bits |= 0x7f800000u | mantissa << 13;
    } else if (exponent != 0) {
      bits |= (exponent + 112) << 23 | mantissa << 13;
    } else if (mantissa != 0) {  // subnormal: normalised
      for (exponent = 113; (mantissa & 0x400u) == 0; --exponent) mantissa <<= 1;
      bits |= exponent << 23 | (mantissa & 0x3ffu) << 13;
    }
    std::memcpy(&f[i], &bits, sizeof bits);
  }
  return load(f);
#endif
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
