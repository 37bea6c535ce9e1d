// Shared pieces of the benchmark program: sections, figures, timing and allocation counting.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fl {
class Tensor;
}

namespace flbench {

struct BenchOptions {
  bool quick = false;        // fewer runs, for a smoke test
  bool allSteps = false;     // every step of each level in network order, not only the slowest
  std::string photosDir;     // real photos
  std::string facesDir;      // dlib example faces
};

// Collects the name=value figures printed at the end of the run.
class BenchReport {
 public:
  void add(const std::string& name, double value);
  const std::vector<std::pair<std::string, double>>& figures() const { return figures_; }

 private:
  std::vector<std::pair<std::string, double>> figures_;
};

using BenchSection = void (*)(const BenchOptions&, BenchReport&);

// Sections run in ascending order; register one per file with FL_BENCH_SECTION.
struct BenchRegistration {
  BenchRegistration(const char* name, int order, BenchSection section);
};

#define FL_BENCH_SECTION(name, order, function) \
  static ::flbench::BenchRegistration flBenchRegistration_##function(name, order, function)

// Every malloc, calloc, realloc, aligned allocation and operator new of the process so far.
uint64_t allocationCount();

// Every XNNPACK operator run of the process so far (a step that raises it is one XNNPACK runs).
uint64_t xnnpackOperatorRuns();

inline double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Copies every output tensor of a run into `out` (sized once, reused), as OpenCV's forward() copies
// its outputs into the caller's matrices: the two runtimes are timed over the same span.
class OutputCopy {
 public:
  explicit OutputCopy(const std::map<std::string, fl::Tensor*>& outputs);
  void operator()();

 private:
  std::vector<std::pair<const fl::Tensor*, std::vector<float>>> buffers_;
};

double median(std::vector<double> values);

// A shared library of the same build tree: <build>/bench/facelandmarks_bench -> <build>/api/<name>.
std::string builtLibraryPath(const std::string& name);

// The process on the CPU it runs on now, for the section's duration.
class OneCore {
 public:
  OneCore();
  ~OneCore();
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t previous_;
};
double minimum(const std::vector<double>& values);

}  // namespace flbench
