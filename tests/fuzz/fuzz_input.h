// What the frame fuzz targets share: reading an input byte by byte (missing bytes read as 0) and
// aborting on a broken promise of a public header, with the promise named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace flfuzz {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
  uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
  void bytes(void* out, size_t count) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) o[i] = byte();
  }
};

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

inline void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

}  // namespace flfuzz
