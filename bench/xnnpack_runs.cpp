// Counts XNNPACK's operator runs, so that the benchmark can tell which steps of a session XNNPACK
// runs: the executable's definition takes the place of XNNPACK's for every call the runtime's
// static code makes, and passes each call on to XNNPACK's own.
#include <dlfcn.h>

#include <atomic>

#include <xnnpack.h>

#include "bench_support.h"

namespace {
std::atomic<uint64_t> runs{0};
}

extern "C" enum xnn_status xnn_run_operator(xnn_operator_t op, pthreadpool_t threadpool) {
  using Run = enum xnn_status (*)(xnn_operator_t, pthreadpool_t);
  static const Run xnnpackRun = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "xnn_run_operator"));
  runs.fetch_add(1, std::memory_order_relaxed);
  return xnnpackRun != nullptr ? xnnpackRun(op, threadpool) : xnn_status_uninitialized;
}

namespace flbench {

uint64_t xnnpackOperatorRuns() { return runs.load(std::memory_order_relaxed); }

}  // namespace flbench
