// Which step each level runs by hand, and the calls into the level's copy of each kernel family
// (through its table, kernel_table.cpp).
// A rule accepts a shape only where the benchmark shows the kernel ahead of XNNPACK's path for
// the same step at that level (bench/level_comparison.cpp prints both networks at every level).
#include "add_prelu.h"
#include "bilinear_sample.h"
#include "dense_half.h"
#include "depthwise_direct.h"
#include "dense_conv.h"
#include "depthwise_pointwise.h"
#include "dilated_conv.h"
#include "general_conv.h"
#include "image_conv.h"
#include "kernel_isa.h"
#include "kernel_table.h"
#include "narrow_conv.h"
#include "residual_block.h"
#include "winograd_conv.h"

#if FL_X86_KERNELS
#include <cpuid.h>
#endif

namespace fl {

namespace {
// Dense layers with fewer weights than this stay with XNNPACK.
constexpr int64_t kDenseHalfMinimumWeights = 4096;
// A vector level this processor runs.
bool vectorLevel(KernelIsa isa) { return isa != KernelIsa::NONE && int32_t(isa) <= int32_t(detectedKernelIsa()); }
// A level whose kernels this processor runs: the vector levels, and the portable copies.
bool handLevel(KernelIsa isa) { return isa == KernelIsa::NONE || vectorLevel(isa); }
}  // namespace

// Beside XNNPACK the portable level is XNNPACK's (held to its own baseline kernels on a processor
// that has no more), with our plain C++ for the operators it lacks: it is the yardstick the vector
// levels are set against. Without XNNPACK the portable copies run every step they take.
bool sessionTakesHandKernels(KernelIsa isa, bool xnnpack) { return vectorLevel(isa) || !xnnpack; }

// The detector's separable layers: 16 or 32 channels into 16 to 64 on the large maps, and from
// 30 x 40 down the 64 -> 64, 64 -> 128, 128 -> 128, 128 -> 256 and 256 -> 256 ones, whose 1x1 sums
// the kernel takes at a higher rate than the 1x1 step on its own (bench: detector, per step).
bool depthwisePointwiseSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  if (!handLevel(isa)) return false;
  if (channels == 16 || channels == 32) return outChannels == 16 || outChannels == 32 || outChannels == 64;
  return (channels == 64 && (outChannels == 64 || outChannels == 128)) ||
         (channels == 128 && (outChannels == 128 || outChannels == 256)) || (channels == 256 && outChannels == 256);
}

// The detector's first two separable layers (16 -> 32 at 120 x 160, then 32 -> 32 at stride 2),
// whose 2.4 MB map between them is beyond the second-level cache, and its next two (32 -> 32 at
// 60 x 80, then 32 -> 64 at stride 2; 0.6 MB, which that cache shares with the layers' inputs,
// outputs and weights): the network in 0.98 to 0.99 of its time with the first chain alone at
// AVX-512, and again 0.98 with both (bench: detector, old and new binaries interleaved).
bool depthwisePointwiseChainSupported(KernelIsa isa, int32_t channels, int32_t middleChannels, int32_t outChannels,
                                      int64_t middleFloats) {
  constexpr int64_t kMinimumMiddleFloats = 64 * 1024;
  return depthwisePointwiseSupported(isa, channels, middleChannels) &&
         depthwisePointwiseSupported(isa, middleChannels, outChannels) &&
         (middleChannels == 16 || middleChannels == 32) && middleFloats > kMinimumMiddleFloats;
}

void runDepthwisePointwiseChain(KernelIsa isa, const float* input, const DepthwisePointwiseWeights& firstWeights,
                                const DepthwisePointwiseShape& first, const DepthwisePointwiseWeights& secondWeights,
                                const DepthwisePointwiseShape& second, float* ring, float* output) {
  if (const auto kernel = levelKernels(isa).depthwisePointwiseChain)
    kernel(input, firstWeights, first, secondWeights, second, ring, output);
}

void runDepthwisePointwise(KernelIsa isa, const float* input, const DepthwisePointwiseWeights& weights,
                           const DepthwisePointwiseShape& shape, float* output) {
  if (const auto kernel = levelKernels(isa).depthwisePointwise) kernel(input, weights, shape, output);
}

bool imageConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  if (!handLevel(isa)) return false;
  return channels == 3 && (outChannels == 16 || outChannels == 32);
}

void runImageConv(KernelIsa isa, const float* input, const ImageConvWeights& weights, const ImageConvShape& shape,
                  float* output) {
  if (const auto kernel = levelKernels(isa).imageConv) kernel(input, weights, shape, output);
}

bool addPreluSupported(KernelIsa isa, int32_t channels, int32_t shortcutChannels) {
  if (!handLevel(isa)) return false;
  return channels > 0 && channels % 16 == 0 && shortcutChannels > 0 && shortcutChannels % 16 == 0 &&
         shortcutChannels <= channels;
}

void runAddPrelu(KernelIsa isa, const float* residual, const float* shortcut, const float* alpha,
                 const AddPreluShape& shape, float* y) {
  if (const auto kernel = levelKernels(isa).addPrelu) kernel(residual, shortcut, alpha, shape, y);
}

bool directDepthwiseAvailable(KernelIsa isa, int32_t channels) {
  return handLevel(isa) && channels > 0 && channels % 16 == 0;
}

void directDepthwise3x3(KernelIsa isa, const float* x, int32_t height, int32_t width, int32_t channels,
                        const float* weights, const float* bias, float outMin, float outMax, float* y) {
  if (const auto kernel = levelKernels(isa).directDepthwise)
    kernel(x, height, width, channels, weights, bias, outMin, outMax, y);
}

void directDepthwise3x3Stride2(KernelIsa isa, const float* x, const DepthwiseStride2Shape& shape,
                               const float* weights, const float* bias, float* y) {
  if (const auto kernel = levelKernels(isa).directDepthwiseStride2) kernel(x, shape, weights, bias, y);
}

// Every block of the face-mesh network (16 to 128 channels). At AVX-512 the whole block in one pass
// takes the network about a tenth off against the depthwise + 1x1 and ADD + PReLU steps it
// replaces. At AVX2 the network comes out level with them (the 1x1 steps it takes over ran on
// XNNPACK, whose own kernels use the processor's widest vectors whatever our level), and both
// levels keep running the same sums (bench: facemesh, per step and per level).
bool residualBlockSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  if (!handLevel(isa)) return false;
  return channels > 0 && channels % 16 == 0 && channels <= 128 && outChannels % 16 == 0 && outChannels >= channels &&
         outChannels <= 512;
}

int32_t residualBlockPanel(KernelIsa isa, int32_t outChannels) {
  const auto panel = levelKernels(isa).residualBlockPanel;
  return panel ? panel(outChannels) : outChannels;
}

void runResidualBlock(KernelIsa isa, const float* x, const ResidualBlockWeights& weights,
                      const ResidualBlockShape& shape, float* y) {
  if (const auto kernel = levelKernels(isa).residualBlock) kernel(x, weights, shape, y);
}

#if FL_X86_KERNELS
// AMD's first Zen cores (family 17h below model 30h, and Hygon's family 18h built on them) run each
// 256-bit operation as two 128-bit halves: at AVX2 they have half the multiply-add throughput of
// a core of the same clock with full-width units, and a kernel that saves multiplications gains
// there what it does not on full-width cores.
static bool processorHasHalfWidthVectorUnits() {
  static const bool half = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;    // "AuthenticAMD"
    const bool hygon = ebx == 0x6f677948 && edx == 0x6e65476e && ecx == 0x656e6975;  // "HygonGenuine"
    if ((!amd && !hygon) || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const unsigned baseFamily = (eax >> 8) & 0xf;
    const unsigned family = baseFamily == 0xf ? baseFamily + ((eax >> 20) & 0xff) : baseFamily;
    const unsigned model = ((eax >> 4) & 0xf) | (baseFamily == 0xf ? ((eax >> 12) & 0xf0) : 0);
    return (amd && family == 0x17 && model < 0x30) || (hygon && family == 0x18);
  }();
  return half;
}
#endif

// The receptive-field block's 16 -> 16 layers at 30 x 40 (dilations 2, 3, 5): 0.057 -> 0.043 ms
// at AVX-512. At AVX2 on full-width cores only level with XNNPACK on a quiet machine (0.054 to
// 0.060 ms against 0.057 to 0.058) and up to a fifth behind it when the machine is loaded, so there
// XNNPACK keeps them. On half-width cores (a first-generation EPYC, bench: detector, per step,
// three runs) the kernel is clearly ahead at AVX2, where it also takes the 8 -> 16 layers (one
// vector of input channels): 16 -> 16 in 0.66 to 0.70 of XNNPACK's time, 8 -> 16 in 0.62 to 0.67.
// The AVX2 build gives the AVX-512 one's bits on 16 channels (the tests hold it to them). The
// block's 12 -> 16 layers stay with XNNPACK at the vector levels, and 8 -> 16 at AVX-512 (level
// with it there). The portable copy, chosen where XNNPACK is not used, takes all three in about
// half the dense kernel's time there: 16 -> 16 0.070 against 0.126 ms, 12 -> 16 0.052 against
// 0.101, 8 -> 16 0.036 against 0.073 (XNNPACK held to SSE2: 0.111, 0.083, 0.056; bench: detector,
// --all-steps, the portable host's steps).
bool winogradConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  if (!handLevel(isa) || outChannels != 16) return false;
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX2) return processorHasHalfWidthVectorUnits() && (channels == 16 || channels == 8);
#endif
  if (isa == KernelIsa::NONE) return channels == 16 || channels == 12 || channels == 8;
  return isa == KernelIsa::AVX512 && channels == 16;
}

void runWinogradConv(KernelIsa isa, const float* input, const float* transformedWeights, const WinogradShape& shape,
                     float* output) {
  if (const auto kernel = levelKernels(isa).winogradConv) kernel(input, transformedWeights, shape, output);
}

#if FL_X86_KERNELS
// F16C is CPUID leaf 1, ECX bit 29. Asked through cpuid.h rather than __builtin_cpu_supports, whose
// feature names differ between compilers (clang 14 does not know "f16c").
static bool processorWidensHalves() {
  static const bool widens = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
  }();
  return widens;
}
#endif

// The face mesh's heads: the 1404-output layer over the 3 x 3 x 32 map and the region heads over
// 2 x 2 x 32 (bench: facemesh, per step). At AVX2 only where the processor widens halves (F16C).
bool denseHalfSupported(KernelIsa isa, int32_t inputs, int32_t outputs) {
  if (!vectorLevel(isa) || inputs < 1 || outputs < 1) return false;
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX2 && !processorWidensHalves()) return false;
#endif
  return int64_t(inputs) * outputs >= kDenseHalfMinimumWeights;
}

// The face mesh's blocks on small maps read each 1x1 weight a few times per run, from beyond the
// second-level cache (the network's weights do not fit it): halves take the network about a twentieth
// off at AVX-512 and less at AVX2 (bench: facemesh), and widening them costs the blocks on large maps
// nothing measurable. At AVX2 only where the processor widens halves (F16C).
bool residualBlockReadsHalves(KernelIsa isa) {
  if (!vectorLevel(isa)) return false;
#if FL_X86_KERNELS
  if (isa == KernelIsa::AVX2) return processorWidensHalves();
#endif
  return true;
}

int32_t denseHalfPanel(KernelIsa isa) {
  const auto panel = levelKernels(isa).denseHalfPanel;
  return panel ? panel() : 1;
}

void runDenseHalf(KernelIsa isa, const float* x, const uint16_t* weights, const float* bias,
                  const DenseHalfShape& shape, float* y) {
  if (const auto kernel = levelKernels(isa).denseHalf) kernel(x, weights, bias, shape, y);
}

// The face mesh's three 16 x 16 x 32 patches: 0.008 -> 0.003 ms each at AVX-512, 0.005 ms at AVX2
// (bench: facemesh, per step).
bool bilinearSampleSupported(KernelIsa isa, int32_t channels) {
  return handLevel(isa) && channels > 0 && channels % 16 == 0;
}

void runBilinearSample(KernelIsa isa, const float* data, int32_t height, int32_t width, int32_t channels,
                       const float* matrix, int32_t outHeight, int32_t outWidth, float* out) {
  if (const auto kernel = levelKernels(isa).bilinearSample)
    kernel(data, height, width, channels, matrix, outHeight, outWidth, out);
}

// The detector's score and box heads: layers of 64 to 256 inputs into 4 to 12 outputs (1x1, and its
// last two 3x3). XNNPACK computes each over 16 outputs, so at AVX2 a head of 6 costs it as much as
// one of 16: 30 x 40 x 64 into 6 or 8 takes 0.09 to 0.13 ms there, about 0.05 to 0.08 here; into
// 12 (two vectors here too) 0.08 to 0.12 against 0.09 to 0.14. At AVX-512 XNNPACK's panel is one
// vector as well, and beside XNNPACK it keeps the heads into more than eight outputs there (level
// with the kernel: 0.012 to 0.014 ms each). With its channel count fixed at compile
// time, the kernel runs them in 0.6 to 0.7 of the dense kernel's time. Its portable copy holds two
// vectors of four outputs: the wider heads go to the dense kernel there.
bool narrowConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels) {
  return handLevel(isa) && (channels == 64 || channels == 128 || channels == 256) && outChannels >= 1 &&
         outChannels <= (isa == KernelIsa::NONE ? 8 : 16);
}

// The heads into at most eight outputs, two channels per lane, go ahead of XNNPACK at AVX-512 too
// (beside it at AVX2 the narrow kernel leads anyway), in about half its time or less: 64 -> 6 and
// the three 64 -> 8 1x1 layers at 30 x 40 0.006 to 0.007 against 0.012 to 0.013 ms, 128 -> 4 and
// -> 8 at 15 x 20 0.004 and 0.003 against 0.007, 256 -> 8 at 8 x 10 0.0026 against 0.0042 (256 -> 4
// level), the 3x3 256 -> 6 over 4 x 5 pixels 0.008 to 0.009 against 0.012 to 0.016 (bench: detector,
// per step, old and new binaries interleaved).
bool narrowConvLeadsXnnpack(KernelIsa isa, int32_t channels, int32_t outChannels) {
  return vectorLevel(isa) && outChannels <= kNarrowPairedOutputs && narrowConvSupported(isa, channels, outChannels);
}

int32_t narrowConvPanel(KernelIsa isa, int32_t outChannels) {
  const auto panel = levelKernels(isa).narrowConvPanel;
  return panel ? panel(outChannels) : outChannels;
}

void runNarrowConv(KernelIsa isa, const float* input, const float* packed, const NarrowConvShape& shape,
                   float* output) {
  if (const auto kernel = levelKernels(isa).narrowConv) kernel(input, packed, shape, output);
}

// Every level has it: the portable copy below the vector levels (and on other processors).
void runGeneralConv(KernelIsa isa, const float* input, const float* packed, const GeneralConvShape& shape,
                    float* output) {
  levelKernels(isa).generalConv(input, packed, shape, output);
}

// Every layer without groups that no other kernel takes, at every level: the general convolution
// is the only other of our own, and this kernel is several times faster than its vectorised copies
// on every such layer of the detector; its portable copy (vectors of four floats) takes them from
// the general convolution at the portable level. Beside XNNPACK at AVX2 too: the detector's 1x1
// layers (16 to 256 channels) and its dense 3x3 layers of 8 to 16 channels take 0.48 to 0.63 of
// the time of XNNPACK's AVX2 kernels (bench: detector, per step, XNNPACK held to AVX2 in the AVX2
// host's child process; its last 3x3 layer over 4 x 5 pixels level with it). At AVX-512 the
// network comes out level with XNNPACK's AVX-512 kernels, which keep those layers beside it
// (step_kernels.cpp), but for the wide 1x1 layers below.
bool denseConvSupported(KernelIsa isa) { return handLevel(isa); }

// At AVX-512 the 1x1 layers of 48, 64 or 256 channels into whole panels of 64 outputs (the
// receptive-field block's two, the detector's 256 -> 64 and 64 -> 256) go to the dense kernel ahead
// of XNNPACK: its channel count fixed at compile time and four vectors of outputs per pixel, it
// takes them in 0.79 to 0.87 of XNNPACK's time (0.032 against 0.037 ms, 0.041 against 0.050,
// 0.013 against 0.016; 64 -> 256 over 4 x 5 pixels level; bench: detector, per step).
bool denseConvLeadsOneByOne(KernelIsa isa, int32_t channels, int32_t outChannels) {
  return vectorLevel(isa) && isa == KernelIsa::AVX512 && (channels == 48 || channels == 64 || channels == 256) &&
         outChannels > 0 && outChannels % 64 == 0;
}

int32_t denseConvPanel(KernelIsa isa, int32_t outChannels) {
  return levelKernels(isa).denseConvPanel(outChannels);
}

void runDenseConv(KernelIsa isa, const float* input, const float* packed, const DenseConvShape& shape,
                  float* output) {
  levelKernels(isa).denseConv(input, packed, shape, output);
}

// The receptive-field block's 3x3 layers into 12 or 16 channels, at every level and ahead of
// XNNPACK: at AVX-512 8 -> 16 and 12 -> 16 take 0.78 to 0.88 of XNNPACK's time (0.0148 to 0.0154
// against 0.0177 to 0.0184 ms, 0.022 against 0.025), where its 16 -> 16 layers stay with the
// Winograd kernel (ahead of it in the table); at AVX2, where the dense kernel ran them all, they take
// 0.8 to 0.88 of its time; at the portable level without XNNPACK it takes the 8 -> 12 layer that
// the Winograd kernel does not, in 0.72 of the dense kernel's time (0.057 against 0.079 ms; bench:
// detector, per step).
bool dilatedConvSupported(KernelIsa isa, int32_t channels, int32_t outChannels, int32_t dilation) {
  return handLevel(isa) && (channels == 8 || channels == 12 || channels == 16 || channels == 32) && outChannels >= 1 &&
         outChannels <= kDilatedConvPanel && dilation >= 1 && dilation <= 8;
}

void runDilatedConv(KernelIsa isa, const float* input, const float* packed, const DilatedConvShape& shape,
                    float* output) {
  if (const auto kernel = levelKernels(isa).dilatedConv) kernel(input, packed, shape, output);
}

}  // namespace fl
