// Single-precision weights as the half-precision values they hold (plain C++, every processor).
#include <cstring>

#include "dense_half.h"

namespace fl {

bool exactHalf(float v, uint16_t& half) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = int32_t((bits >> 23) & 0xffu);
  const uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 0xff) {  // infinities; NaN payloads are not kept
    if (mantissa != 0) return false;
    half = uint16_t(sign | 0x7c00u);
    return true;
  }
  if (exponent == 0) {  // zero; single-precision subnormals are far below the smallest half
    if (mantissa != 0) return false;
    half = uint16_t(sign);
    return true;
  }
  const int32_t e = exponent - 127;
  if (e > 15) return false;
  if (e >= -14) {  // a normal half: the 13 low mantissa bits must be zero
    if ((mantissa & 0x1fffu) != 0) return false;
    half = uint16_t(sign | uint32_t(e + 15) << 10 | mantissa >> 13);
    return true;
  }
  if (e < -24) return false;
  // A subnormal half: the value is m * 2^-24 with m below 1024.
  const uint32_t significand = 0x800000u | mantissa;
  const int32_t shift = -e - 1;  // 14 ... 23
  if ((significand & ((1u << shift) - 1u)) != 0) return false;
  half = uint16_t(sign | significand >> shift);
  return true;
}

bool exactHalves(const float* v, int64_t n, uint16_t* half) {
  for (int64_t k = 0; k < n; ++k) {
    uint32_t bits;
    std::memcpy(&bits, v + k, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    // The common case, a normal half (exponent -14 ... 15) with the 13 low mantissa bits zero,
    // without a call; everything else as exactHalf says.
    if (exponent >= 113 && exponent <= 142 && (bits & 0x1fffu) == 0) {
      half[k] = uint16_t(((bits >> 16) & 0x8000u) | (exponent - 112) << 10 | (bits & 0x7fffffu) >> 13);
    } else if (!exactHalf(v[k], half[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace fl
