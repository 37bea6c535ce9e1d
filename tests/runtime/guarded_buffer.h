// Floats placed against an unreadable page, so that a kernel reading or writing one element past
// the end (or before the start) faults at once instead of passing by luck; and bytes between two
// unreadable regions, for pictures read from both ends.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// `count` bytes (filled with `fill`) with `guardBytes` of unreadable address space on both sides:
// the end touches the guard after; the start touches the guard before when `count` is a whole
// number of pages. Guards as large as the buffer catch a read that misses it by far (a wrapped
// offset) as surely as one a byte off; they reserve address space only.
class GuardedBytes {
 public:
  GuardedBytes(size_t count, uint8_t fill, size_t guardBytes) : count_(count) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    guard_ = std::max<size_t>((guardBytes + page - 1) / page, 1) * page;
    dataPages_ = (std::max<size_t>(count_, 1) + page - 1) / page * page;
    mappedBytes_ = dataPages_ + 2 * guard_;
    void* mapped = mmap(nullptr, mappedBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(mapped);
    if (mprotect(base_ + guard_, dataPages_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, mappedBytes_);
      throw std::runtime_error("mprotect failed");
    }
    data_ = base_ + guard_ + dataPages_ - count_;
    std::fill(data_, data_ + count_, fill);
  }
  ~GuardedBytes() { munmap(base_, mappedBytes_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return count_; }

 private:
  size_t count_;
  size_t guard_ = 0, dataPages_ = 0, mappedBytes_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace fltest
