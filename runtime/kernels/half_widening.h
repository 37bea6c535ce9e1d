// Half-precision weights widened to the level's vectors, for the kernels that keep their weights
// as halves (compiled with F16C at AVX2; AVX-512F has the wide conversion itself).
#pragma once

#include <immintrin.h>

#include <cstdint>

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
#error "half-precision weights are widened at the AVX2 and AVX-512 levels only"
#endif
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
