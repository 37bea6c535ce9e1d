// The vector type of the kernel families, as wide as the level's registers
// (FL_VECTOR_FLOATS: 16 for AVX-512, 8 for AVX2, 4 for the portable copies, which every processor
// of ours runs in its baseline vectors), and the number of those registers
// (FL_VECTOR_REGISTERS), which the kernels' blockings must stay within: a vector type wider than
// the registers is split by the compiler into pairs and spills. Plain C++ only, since anything
// inline from a library header would be compiled with those files' instruction-set flags too.
#pragma once

namespace fl {
namespace FL_KERNEL_NAMESPACE {

constexpr int W = FL_VECTOR_FLOATS;
constexpr int kRegisters = FL_VECTOR_REGISTERS;

typedef float Vec __attribute__((vector_size(4 * W)));
// The same vector at any float's address, read and written as one unaligned access (a memcpy of
// 32 bytes is done as two 16-byte halves through the stack under GCC's generic tuning).
typedef float UnalignedVec __attribute__((vector_size(4 * W), aligned(4), may_alias));

static inline Vec load(const float* p) { return *reinterpret_cast<const UnalignedVec*>(p); }
static inline void store(float* p, Vec v) { *reinterpret_cast<UnalignedVec*>(p) = v; }
static inline Vec splat(float f) {
#if FL_VECTOR_FLOATS == 16
  return Vec{f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f};
#elif FL_VECTOR_FLOATS == 8
  return Vec{f, f, f, f, f, f, f, f};
#elif FL_VECTOR_FLOATS == 4
  return Vec{f, f, f, f};
#else
#error "FL_VECTOR_FLOATS must be 4, 8 or 16"
#endif
}
static inline Vec clamp(Vec v, Vec lo, Vec hi) {
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
