#include "input_normalization.h"

#if defined(__x86_64__) || defined(__i386__)
#define FL_NORMALIZE_AVX2 1
#else
#define FL_NORMALIZE_AVX2 0
#endif

namespace fl {

namespace {

// Sixteen pixels: the channel pattern repeats every three values, so a block of 48 values lines the
// per-value mean and scale up with whole vectors at every width, and the loop over the block is
// plain enough for the compiler's vectoriser on every target.
constexpr int kBlockPixels = 16;
constexpr int kBlockValues = kBlockPixels * 3;

// The loop, inlined into each build below so that each is vectorised for its own instruction set.
__attribute__((always_inline)) inline void normalizeLoop(const uint8_t* rgb, int64_t pixels, const float mean[3],
                                                         const float scale[3], float* out) {
  float blockMean[kBlockValues], blockScale[kBlockValues];
  for (int i = 0; i < kBlockValues; ++i) {
    blockMean[i] = mean[i % 3];
    blockScale[i] = scale[i % 3];
  }
  int64_t done = 0;
  for (; done + kBlockPixels <= pixels; done += kBlockPixels, rgb += kBlockValues, out += kBlockValues) {
    for (int i = 0; i < kBlockValues; ++i) out[i] = (static_cast<float>(rgb[i]) - blockMean[i]) * blockScale[i];
  }
  const int64_t rest = (pixels - done) * 3;
  for (int64_t i = 0; i < rest; ++i) out[i] = (static_cast<float>(rgb[i]) - blockMean[i]) * blockScale[i];
}

void normalizePortable(const uint8_t* rgb, int64_t pixels, const float mean[3], const float scale[3], float* out) {
  normalizeLoop(rgb, pixels, mean, scale, out);
}

#if FL_NORMALIZE_AVX2
// Twice the values per step; a subtraction and a multiplication stay what they are, so the values
// are the portable build's.
__attribute__((target("avx2"))) void normalizeAvx2(const uint8_t* rgb, int64_t pixels, const float mean[3],
                                                   const float scale[3], float* out) {
  normalizeLoop(rgb, pixels, mean, scale, out);
}
#endif

}  // namespace

void normalizePixels(const uint8_t* rgb, int64_t pixels, const float mean[3], const float scale[3], float* out) {
#if FL_NORMALIZE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    normalizeAvx2(rgb, pixels, mean, scale, out);
    return;
  }
#endif
  normalizePortable(rgb, pixels, mean, scale, out);
}

}  // namespace fl
