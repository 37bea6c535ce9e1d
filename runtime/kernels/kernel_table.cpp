/*
 * Builds one constant table of kernel function pointers per instruction-set level and hands out
 * the table that fits a requested level. The entry-point macros declare the same functions in each
 * level's namespace, and the table macro gathers their addresses in the field order of
 * LevelKernels. A caller gets a reference to a table with static storage, so it stays valid while
 * kernels run and needs no freeing.
 */
#include "kernel_table.h"

namespace fl {

// Each kernel family file is compiled once per level, into a namespace of the level's name. The
// portable level (vectors of four floats, the baseline registers of every processor) has every
// family but the half-precision one, which needs the processor to widen halves.
#define FL_PORTABLE_ENTRY_POINTS                                                                                   \
  bool depthwisePointwise(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*); \
  bool imageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);                           \
  void addPrelu(const float*, const float*, const float*, const AddPreluShape&, float*);                          \
  void directDepthwise(const float*, int32_t, int32_t, int32_t, const float*, const float*, float, float, float*); \
  void directDepthwiseStride2(const float*, const DepthwiseStride2Shape&, const float*, const float*, float*);     \
  bool residualBlock(const float*, const ResidualBlockWeights&, const ResidualBlockShape&, float*);               \
  int32_t residualBlockPanel(int32_t);                                                                            \
  bool winogradConv(const float*, const float*, const WinogradShape&, float*);                                    \
  void bilinearSample(const float*, int32_t, int32_t, int32_t, const float*, int32_t, int32_t, float*);           \
  int32_t narrowConvPanel(int32_t);                                                                               \
  bool narrowConv(const float*, const float*, const NarrowConvShape&, float*);                                    \
  void generalConv(const float*, const float*, const GeneralConvShape&, float*);                                  \
  int32_t denseConvPanel(int32_t);                                                                                \
  void denseConv(const float*, const float*, const DenseConvShape&, float*);                                    \
  bool dilatedConv(const float*, const float*, const DilatedConvShape&, float*);                                  \
  bool depthwisePointwiseChain(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&,     \
                               const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*, float*);
// Initialization is by position, so the order here must follow the fields of LevelKernels exactly.
// The compiler catches a swap only where the types differ: residualBlockPanel, narrowConvPanel and
// denseConvPanel share one signature and could trade places silently. The half-precision pair
// comes in as arguments because a level may have to pass null.
#define FL_LEVEL_TABLE(level, denseHalf, denseHalfPanel)                                                          \
  {level::depthwisePointwise, level::imageConv,  level::addPrelu,        level::directDepthwise,                 \
   level::directDepthwiseStride2, level::residualBlock, level::residualBlockPanel, level::winogradConv,          \
   denseHalf,                 denseHalfPanel,    level::bilinearSample, level::narrowConvPanel,                  \
   level::narrowConv,         level::generalConv, level::denseConvPanel,  level::denseConv,                        \
   level::dilatedConv,        level::depthwisePointwiseChain}
namespace portable {
FL_PORTABLE_ENTRY_POINTS
}
#if FL_X86_KERNELS
#define FL_LEVEL_ENTRY_POINTS                                                                 \
  FL_PORTABLE_ENTRY_POINTS                                                                    \
  void denseHalf(const float*, const uint16_t*, const float*, const DenseHalfShape&, float*); \
  int32_t denseHalfPanel();
namespace avx512 {
// Panel sizes differ by level: for 6 outputs narrowConvPanel gives 16 with vectors of 16 floats
// but 8 with vectors of 8. Weights packed for one table's panel must therefore run through that
// same table's kernel.
FL_LEVEL_ENTRY_POINTS
}
namespace avx2 {
FL_LEVEL_ENTRY_POINTS
}
#undef FL_LEVEL_ENTRY_POINTS
#endif
#undef FL_PORTABLE_ENTRY_POINTS

namespace {

// Both half-precision entries are null here, so callers must test them before calling.
constexpr LevelKernels kPortable = FL_LEVEL_TABLE(portable, nullptr, nullptr);
#if FL_X86_KERNELS
constexpr LevelKernels kAvx2 = FL_LEVEL_TABLE(avx2, avx2::denseHalf, avx2::denseHalfPanel);
constexpr LevelKernels kAvx512 = FL_LEVEL_TABLE(avx512, avx512::denseHalf, avx512::denseHalfPanel);
#endif
#undef FL_LEVEL_TABLE

}  // namespace

const LevelKernels& levelKernels(KernelIsa isa) {
#if FL_X86_KERNELS
  // The comparison relies on KernelIsa values rising with capability. A level above the detected
  // one falls through to the portable table, not to the next lower vector level: AVX512 asked of a
  // processor detected as AVX2 yields kPortable.
  if (isa != KernelIsa::NONE && int32_t(isa) <= int32_t(detectedKernelIsa()))
    return isa == KernelIsa::AVX512 ? kAvx512 : kAvx2;
#endif
  (void)isa;
  return kPortable;
}

}  // namespace fl
