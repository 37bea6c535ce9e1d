#include "fixed_decimal.h"

#include <cstdint>
#include <cstring>

namespace fl {

namespace {

constexpr uint64_t kSixDecimals = 1000000;

template <typename Unsigned>
char* appendUnsigned(Unsigned value, char* out) {
  char digits[40];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* appendText(const char* text, char* out) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

char* appendFixed(float value, char* out) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 31) != 0;
  const uint32_t exponentBits = (bits >> 23) & 0xffu;
  const uint32_t fraction = bits & 0x7fffffu;
  if (exponentBits == 0xffu) {
    if (fraction != 0) return appendText(negative ? "-nan" : "nan", out);
    return appendText(negative ? "-inf" : "inf", out);
  }
  if (negative) *out++ = '-';
  // value = mantissa * 2^exponent exactly.
  const uint64_t mantissa = exponentBits == 0 ? fraction : (fraction | 0x800000u);
  const int exponent = exponentBits == 0 ? -149 : static_cast<int>(exponentBits) - 150;
  if (exponent >= 0) {
    // An integer: at most 24 significant bits shifted by at most 104, within 128 bits.
    out = appendUnsigned(static_cast<unsigned __int128>(mantissa) << exponent, out);
    return appendText(".000000", out);
  }
  const int shift = -exponent;
  uint64_t whole = 0;
  uint64_t decimals = 0;
  // From 2^-64 on, a float below 2^24 * 2^-64 is far below half a millionth: it prints as zero.
  if (shift < 64) {
    whole = mantissa >> shift;
    const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
    // rest / 2^shift in millionths, exactly, and rounded half to even as printf does.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(rest) * kSixDecimals;
    decimals = static_cast<uint64_t>(scaled >> shift);
    const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (decimals & 1) != 0)) ++decimals;
    if (decimals == kSixDecimals) {
      decimals = 0;
      ++whole;
    }
  }
  out = appendUnsigned(whole, out);
  *out++ = '.';
  for (uint64_t place = kSixDecimals / 10; place != 0; place /= 10) {
    *out++ = static_cast<char>('0' + static_cast<int>(decimals / place % 10));
  }
  return out;
}

}  // namespace fl
