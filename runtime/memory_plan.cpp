#include "memory_plan.h"

#include <algorithm>
#include <numeric>

namespace fl {

// Greedy by size: the largest buffers are placed first, each at the lowest offset where it clashes
// with no placed buffer that is alive at the same time.
MemoryPlan planMemory(const std::vector<BufferRequest>& requests) {
  MemoryPlan plan;
  plan.offsets.assign(requests.size(), 0);
  std::vector<size_t> order(requests.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return requests[a].bytes > requests[b].bytes; });
  auto aligned = [](size_t bytes) { return (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; };

  std::vector<size_t> placed;
  std::vector<std::pair<size_t, size_t>> busy;  // [begin, end) of live neighbours
  for (size_t r : order) {
    const BufferRequest& request = requests[r];
    busy.clear();
    for (size_t p : placed) {
      const BufferRequest& other = requests[p];
      if (other.first <= request.last && request.first <= other.last)
        busy.emplace_back(plan.offsets[p], plan.offsets[p] + aligned(other.bytes));
    }
    std::sort(busy.begin(), busy.end());
    size_t offset = 0;
    const size_t size = aligned(request.bytes);
    for (const auto& [begin, end] : busy) {
      if (begin >= offset + size) break;
      offset = std::max(offset, end);
    }
    plan.offsets[r] = offset;
    plan.totalBytes = std::max(plan.totalBytes, offset + size);
    placed.push_back(r);
  }
  return plan;
}

}  // namespace fl
