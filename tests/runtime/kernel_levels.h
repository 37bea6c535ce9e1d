// Every instruction-set level this processor runs, and a scope that caps the runtime at one of them.
#pragma once

#include <string>
#include <vector>

#include "kernel_isa.h"
#include "session.h"

namespace fltest {

// Highest first, down to NONE.
inline std::vector<fl::KernelIsa> supportedLevels() {
  std::vector<fl::KernelIsa> levels;
  for (int32_t l = int32_t(fl::detectedKernelIsa()); l >= 0; --l) levels.push_back(fl::KernelIsa(l));
  return levels;
}

class ScopedKernelIsaLimit {
 public:
  explicit ScopedKernelIsaLimit(fl::KernelIsa limit) : previous_(fl::kernelIsaLimit()) { fl::setKernelIsaLimit(limit); }
  ~ScopedKernelIsaLimit() { fl::setKernelIsaLimit(previous_); }
  ScopedKernelIsaLimit(const ScopedKernelIsaLimit&) = delete;
  ScopedKernelIsaLimit& operator=(const ScopedKernelIsaLimit&) = delete;

 private:
  fl::KernelIsa previous_;
};

// Sessions created in the scope run on XNNPACK what no hand kernel takes, or not (a build without
// XNNPACK never does).
class ScopedXnnpack {
 public:
  explicit ScopedXnnpack(bool enabled) : previous_(fl::xnnpackEnabled()) { fl::setXnnpackEnabled(enabled); }
  ~ScopedXnnpack() { fl::setXnnpackEnabled(previous_); }
  ScopedXnnpack(const ScopedXnnpack&) = delete;
  ScopedXnnpack& operator=(const ScopedXnnpack&) = delete;

 private:
  bool previous_;
};

// Whether sessions created now at `isa` run some steps on hand kernels: every vector level does,
// and the portable level where the session does not use XNNPACK (beside XNNPACK it is XNNPACK's).
inline bool levelRunsHandKernels(fl::KernelIsa isa) { return isa != fl::KernelIsa::NONE || !fl::xnnpackEnabled(); }

inline std::string levelName(fl::KernelIsa isa) { return std::string("kernels ") + fl::kernelIsaName(isa); }

}  // namespace fltest
