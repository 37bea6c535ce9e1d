#include "peak_flops.h"

#include <algorithm>
#include <cstdint>

#include "bench_support.h"
#include "kernel_isa.h"

namespace flbench {
namespace {

// Independent chains hide the multiply-add latency on every current x86 core (it takes about eight
// of them); there are as many as the vector registers hold beside the two constants (sixteen of 32
// zmm registers, twelve of 16 ymm or xmm ones: a chain spilled to the stack would bound the loop by
// its store and load instead of the multiply-adds). The result is kept so that the loop is not
// optimised away.
volatile float sink;

#define FL_PEAK_LOOP(Vector, lanes, chains)                                 \
  Vector acc[chains];                                                       \
  for (int j = 0; j < (chains); ++j) acc[j] = Vector{} + float(j) * 1e-3f;  \
  const Vector m = Vector{} + 0.999999f, a = Vector{} + 1e-7f;              \
  for (int64_t i = 0; i < iterations; ++i)                                  \
    for (int j = 0; j < (chains); ++j) acc[j] = acc[j] * m + a;             \
  Vector total = Vector{};                                                  \
  for (int j = 0; j < (chains); ++j) total += acc[j];                       \
  sink = total[0];                                                          \
  return double(iterations) * (chains) * (lanes) * 2;

#if defined(__x86_64__) || defined(__i386__)
typedef float V16 __attribute__((vector_size(64)));
typedef float V8 __attribute__((vector_size(32)));
__attribute__((target("avx512f,fma"))) double avx512Loop(int64_t iterations) { FL_PEAK_LOOP(V16, 16, 16) }
__attribute__((target("avx2,fma"))) double avx2Loop(int64_t iterations) { FL_PEAK_LOOP(V8, 8, 12) }
#endif
typedef float V4 __attribute__((vector_size(16)));
double baseLoop(int64_t iterations) { FL_PEAK_LOOP(V4, 4, 12) }

double measure(double (*loop)(int64_t)) {
  const int64_t iterations = 1 << 18;
  // Many short tries: on a shared machine the best of them is the core's own speed.
  double best = 0;
  for (int i = 0; i < 30; ++i) {
    const double t0 = nowMs();
    const double flops = loop(iterations);
    best = std::max(best, flops / ((nowMs() - t0) * 1e-3));
  }
  return best;
}

}  // namespace

double peakFlops() {
  static const double peak = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (fl::detectedKernelIsa() == fl::KernelIsa::AVX512) return std::max(measure(avx512Loop), peakFlopsAvx2());
    if (fl::detectedKernelIsa() == fl::KernelIsa::AVX2) return peakFlopsAvx2();
#endif
    return measure(baseLoop);
  }();
  return peak;
}

double peakFlopsAvx2() {
  static const double peak = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (fl::detectedKernelIsa() >= fl::KernelIsa::AVX2) return measure(avx2Loop);
#endif
    return 0.0;
  }();
  return peak;
}

double convolutionFlops(const fl::ModelDescription& model) {
  double flops = 0;
  for (const fl::OperatorDesc& op : model.operators) {
    if (op.code != uint16_t(fl::OpCode::CONV_2D)) continue;
    const std::vector<int32_t>& w = model.input(op, 1).storedDims;  // [out, kh, kw, in / groups]
    if (w.size() != 4) continue;
    // Each output element costs kh * kw * in / groups multiply-adds; w[0] is already in the
    // element count. An output of 76800 elements with 3x3 kernels over 8 inputs gives 2 * 76800 *
    // 72 = 11059200.
    flops += 2.0 * double(model.output(op, 0).elementCount) * w[1] * w[2] * w[3];
  }
  return flops;
}

}  // namespace flbench
