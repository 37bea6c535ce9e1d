// Aligned blocks from the C runtime. Windows' C runtime has no aligned_alloc, and its aligned blocks
// must go back through _aligned_free, so blocks taken here are returned with alignedFree only.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace fl {

// alignment: a power of two; bytes: a multiple of it. nullptr when out of memory.
inline void* alignedAllocate(size_t alignment, size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, alignment);
#else
  return std::aligned_alloc(alignment, bytes);
#endif
}

inline void alignedFree(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace fl
