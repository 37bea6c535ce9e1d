/*
 * Counts the process's allocations, keeps the table of benchmark sections and runs them from main.
 * Static registration objects fill the table before main starts. main then reads the arguments,
 * calls the chosen sections in ascending order with one shared report, and prints the collected
 * figures after the last section. The other helpers serve the sections' measurements.
 */
#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "held_hosts.h"
#include "tensor.h"

#include <unistd.h>

#ifndef FL_NO_ALLOCATION_HOOKS
// Counting every allocation of the process: the executable's definitions take precedence over
// libc's for all shared objects, XNNPACK and OpenCV included.
extern "C" {
// glibc's own entry points. The hooks below forward to them, because calling malloc from inside
// malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Constant-initialised, so it is ready for allocations made by static constructors before main.
// Relaxed order is enough, since no other data is published through it.
std::atomic<uint64_t> allocations{0};
}

extern "C" {
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
// Not counted, so a difference of two readings gives the requests made, not the blocks still held.
void free(void* pointer) { __libc_free(pointer); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
}
#else
namespace {
// Sanitizer builds own the allocator; the count stays 0 there.
uint64_t allocations = 0;
}
#endif

namespace flbench {

namespace {
struct Entry {
  const char* name;
  BenchSection section;
};
std::multimap<int, Entry>& sections() {
  // A function-local static is built on first use, so registrations from other files' static
  // constructors find it ready whatever order they run in. Equal orders keep their insertion
  // order.
  static std::multimap<int, Entry> all;
  return all;
}
}  // namespace

BenchRegistration::BenchRegistration(const char* name, int order, BenchSection section) {
  sections().emplace(order, Entry{name, section});
}

void BenchReport::add(const std::string& name, double value) { figures_.emplace_back(name, value); }

uint64_t allocationCount() {
#ifndef FL_NO_ALLOCATION_HOOKS
  return allocations.load(std::memory_order_relaxed);
#else
  return allocations;
#endif
}

OutputCopy::OutputCopy(const std::map<std::string, fl::Tensor*>& outputs) {
  // Sizing the buffers here keeps the later copies free of allocations. The tensor pointers are
  // kept, so the tensors must outlive this object.
  for (const auto& [name, tensor] : outputs)
    buffers_.emplace_back(tensor, std::vector<float>(size_t(tensor->elementCount())));
}

void OutputCopy::operator()() {
  for (auto& [tensor, buffer] : buffers_) std::copy(tensor->data(), tensor->data() + buffer.size(), buffer.begin());
}

// Takes its own copy, so sorting leaves the caller's order intact. {4, 1, 3, 2} sorts to 1, 2, 3,
// 4 and gives 0.5 * (2 + 3) = 2.5; an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string builtLibraryPath(const std::string& name) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  // readlink writes no terminating zero, so the length bounds the string. The first cut below
  // drops the file name, the second its directory.
  std::string path(self, static_cast<size_t>(length));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/api/" + name;
}

OneCore::OneCore() {
  // The old mask is read before it is narrowed, because the destructor restores it. Pid 0 means
  // the calling thread.
  sched_getaffinity(0, sizeof previous_, &previous_);
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
}

OneCore::~OneCore() { sched_setaffinity(0, sizeof previous_, &previous_); }

double minimum(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace flbench

int main(int argc, char** argv) {
  flbench::BenchOptions options;
  options.photosDir = FL_PHOTOS_DIR;
  options.facesDir = FL_DLIB_FACES_DIR;
  std::vector<std::string> only;
  std::string heldChild, heldChildNetwork;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--all-steps") == 0) {
      options.allSteps = true;
    } else if (std::strcmp(argv[i], "--held-child") == 0 && i + 2 < argc) {
      heldChild = argv[++i];  // the benchmark's own child process, see held_hosts.h
      heldChildNetwork = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s [--quick] [--all-steps] [section ...]\nsections:", argv[0]);
      for (auto& [order, entry] : flbench::sections()) std::printf(" %s", entry.name);
      std::printf("\n");
      return 0;
    } else {
      only.emplace_back(argv[i]);
    }
  }
  // Checked after the whole argument loop, so --quick counts wherever it stands. The child's
  // result becomes the exit code.
  if (!heldChild.empty()) return flbench::runHeldChild(options, heldChild, heldChildNetwork);
  flbench::BenchReport report;
  for (auto& [order, entry] : flbench::sections()) {
    if (!only.empty() && std::find(only.begin(), only.end(), entry.name) == only.end()) continue;
    std::printf("== %s\n", entry.name);
    std::fflush(stdout);
    entry.section(options, report);
  }
  for (auto& [name, value] : report.figures()) std::printf("%s=%.4f\n", name.c_str(), value);
  return 0;
}
