// Places the activation buffers of a session in one arena so that buffers whose lifetimes do not
// overlap share memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fl {

struct BufferRequest {
  size_t bytes = 0;
  int32_t first = 0;  // first step that writes it (-1: before the first step)
  int32_t last = 0;   // last step that reads it, inclusive
};

struct MemoryPlan {
  std::vector<size_t> offsets;  // one per request, multiples of kBufferAlignment
  size_t totalBytes = 0;
};

constexpr size_t kBufferAlignment = 64;
// Every activation buffer and the weights are followed by this many bytes that belong to nothing:
// XNNPACK's kernels may read that far past the end of their inputs.
constexpr size_t kTensorSlackBytes = 16;

MemoryPlan planMemory(const std::vector<BufferRequest>& requests);

}  // namespace fl
