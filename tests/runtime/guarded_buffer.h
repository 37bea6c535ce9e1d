// Floats placed against an unreadable page, so that a kernel reading or writing one element past
// the end (or before the start) faults at once instead of passing by luck.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace fltest {

class GuardedBuffer {
 public:
  enum class Guard { AFTER, BEFORE };

  GuardedBuffer(const std::vector<float>& values, Guard guard) : count_(values.size()) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = std::max<size_t>(count_, 1) * sizeof(float);
    dataPages_ = (bytes + page - 1) / page * page;
    mappedBytes_ = dataPages_ + page;
    void* mapped = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(mapped);
    if (guard == Guard::AFTER) {
      mprotect(base_ + dataPages_, page, PROT_NONE);
      data_ = reinterpret_cast<float*>(base_ + dataPages_ - count_ * sizeof(float));
    } else {
      mprotect(base_, page, PROT_NONE);
      data_ = reinterpret_cast<float*>(base_ + page);
    }
    std::copy(values.begin(), values.end(), data_);
  }
  ~GuardedBuffer() { munmap(base_, mappedBytes_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  float* data() { return data_; }
  std::vector<float> values() const { return std::vector<float>(data_, data_ + count_); }

 private:
  size_t count_;
  size_t dataPages_ = 0, mappedBytes_ = 0;
  char* base_ = nullptr;
  float* data_ = nullptr;
};

}  // namespace fltest
