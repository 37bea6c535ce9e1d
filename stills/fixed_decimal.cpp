#include "fixed_decimal.h"

#include <cstdint>
#include <cstring>

namespace fl {

namespace {

constexpr uint64_t kSixDecimals = 1000000;
// Up to this many fraction bits the millionths are computed in 64 bits.
constexpr int kShortShift = 40;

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

// "00" .. "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* appendPair(uint32_t value, char* out) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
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
  // rest / 2^shift in millionths, exactly, and rounded half to even as printf does.
  if (shift <= kShortShift) {
    // The points' usual range, in 64 bits: rest * 10^6 < 2^(shift + 20).
    whole = mantissa >> shift;
    const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
    const uint64_t scaled = rest * kSixDecimals;
    decimals = scaled >> shift;
    const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (decimals & 1) != 0)) ++decimals;
  } else if (shift < 64) {
    // From 2^-64 on, a float below 2^24 * 2^-64 is far below half a millionth: it prints as zero.
    whole = mantissa >> shift;
    const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(rest) * kSixDecimals;
    decimals = static_cast<uint64_t>(scaled >> shift);
    const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (decimals & 1) != 0)) ++decimals;
  }
  if (decimals == kSixDecimals) {
    decimals = 0;
    ++whole;
  }
  // Below 2^24 here.
  out = appendUnsigned(static_cast<uint32_t>(whole), out);
  *out++ = '.';
  const uint32_t millionths = static_cast<uint32_t>(decimals);
  out = appendPair(millionths / 10000, out);
  out = appendPair(millionths / 100 % 100, out);
  return appendPair(millionths % 100, out);
}

}  // namespace fl
