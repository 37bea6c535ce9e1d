// Both networks at every kernel level this processor runs, each level a runner of its own, timed on
// one thread in interleaved blocks. It needs no OpenCV, so the Windows build has it too:
// tools/bench_wine_vs_linux.sh runs the Windows copy under Wine and the Linux copy alternately and
// sets their figures side by side.
//   fl_network_timing [BLOCKS]
// Ends with "detector_ms_<level>=X" and "facemesh_ms_<level>=X" lines (medians over all runs).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "embedded_models.h"
#include "kernel_isa.h"
#include "model_runner.h"

namespace {

struct Network {
  const char* name;
  const unsigned char* model;
  uint64_t size;
  const char* input;
  int32_t width;
  int32_t height;
  std::array<float, 3> mean;
  std::array<float, 3> norm;
};

// The levels this processor runs, highest first, ending with the portable C++ one.
std::vector<fl::KernelIsa> levels() {
  std::vector<fl::KernelIsa> result;
  for (fl::KernelIsa isa : {fl::KernelIsa::AVX512, fl::KernelIsa::AVX2, fl::KernelIsa::NONE})
    if (static_cast<int32_t>(isa) <= static_cast<int32_t>(fl::detectedKernelIsa())) result.push_back(isa);
  return result;
}

const char* suffix(fl::KernelIsa isa) {
  switch (isa) {
    case fl::KernelIsa::AVX512: return "avx512";
    case fl::KernelIsa::AVX2: return "avx2";
    case fl::KernelIsa::NONE: break;
  }
  // Below the hand kernels: XNNPACK alone where the build has it, else the portable C++ code.
#if !defined(FL_WITH_XNNPACK) || FL_WITH_XNNPACK
  return "xnnpack_only";
#else
  return "portable";
#endif
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const Network networks[] = {
      {"detector", detectorModel, detectorModelSize, "input", 320, 240, {127, 127, 127}, {128, 128, 128}},
      {"facemesh", landmarkModel, landmarkModelSize, "input_1", 192, 192, {0, 0, 0}, {255, 255, 255}},
  };
  const std::vector<fl::KernelIsa> isas = levels();
  int status = 0;
  for (const Network& network : networks) {
    // A fixed pattern rather than a photo: the time of these networks does not depend on the pixels.
    std::vector<uint8_t> pixels(static_cast<size_t>(network.width) * network.height * 3);
    uint32_t state = 12345;
    for (uint8_t& p : pixels) p = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    std::vector<std::unique_ptr<fl::ModelRunner>> runners;
    for (fl::KernelIsa isa : isas) {
      fl::setKernelIsaLimit(isa);
      runners.emplace_back(new fl::ModelRunner());
      if (!runners.back()->load(network.model, network.size, 0, 1, -1)) {
        std::printf("%s: the embedded model does not load\n", network.name);
        return 1;
      }
      runners.back()->setInput(network.input, pixels.data(), network.width, network.height, network.mean, network.norm);
      runners.back()->run();  // warm-up
    }
    std::vector<std::vector<double>> times(isas.size());
    const int runsPerBlock = 5;
    for (int block = 0; block < blocks; ++block) {
      for (size_t level = 0; level < isas.size(); ++level) {
        for (int run = 0; run < runsPerBlock; ++run) {
          const double start = nowMs();
          if (runners[level]->run() != fl::NO_ERROR) status = 1;
          times[level].push_back(nowMs() - start);
        }
      }
    }
    for (size_t level = 0; level < isas.size(); ++level)
      std::printf("%s_ms_%s=%.4f\n", network.name, suffix(isas[level]), median(times[level]));
  }
  return status;
}
