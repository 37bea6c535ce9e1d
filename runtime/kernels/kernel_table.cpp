#include "kernel_table.h"

namespace fl {

#if FL_X86_KERNELS
// Each kernel family file is compiled once per level, into a namespace of the level's name.
#define FL_LEVEL_ENTRY_POINTS                                                                                      \
  bool depthwisePointwise(const float*, const DepthwisePointwiseWeights&, const DepthwisePointwiseShape&, float*); \
  bool imageConv(const float*, const ImageConvWeights&, const ImageConvShape&, float*);                           \
  void addPrelu(const float*, const float*, const float*, const AddPreluShape&, float*);                          \
  void directDepthwise(const float*, int32_t, int32_t, int32_t, const float*, const float*, float, float, float*); \
  void directDepthwiseStride2(const float*, const DepthwiseStride2Shape&, const float*, const float*, float*);     \
  bool residualBlock(const float*, const ResidualBlockWeights&, const ResidualBlockShape&, float*);               \
  int32_t residualBlockPanel(int32_t);                                                                            \
  bool winogradConv(const float*, const float*, const WinogradShape&, float*);                                    \
  void denseHalf(const float*, const uint16_t*, const float*, const DenseHalfShape&, float*);                     \
  int32_t denseHalfPanel();                                                                                       \
  void bilinearSample(const float*, int32_t, int32_t, int32_t, const float*, int32_t, int32_t, float*);           \
  int32_t narrowConvPanel(int32_t);                                                                               \
  bool narrowConv(const float*, const float*, const NarrowConvShape&, float*);                                    \
  void generalConv(const float*, const float*, const GeneralConvShape&, float*);                                  \
  int32_t denseConvPanel(int32_t);                                                                                \
  void denseConv(const float*, const float*, const DenseConvShape&, float*);
namespace avx512 {
FL_LEVEL_ENTRY_POINTS
}
namespace avx2 {
FL_LEVEL_ENTRY_POINTS
}
#undef FL_LEVEL_ENTRY_POINTS
#define FL_LEVEL_TABLE(level)                                                                                     \
  {level::depthwisePointwise, level::imageConv,  level::addPrelu,        level::directDepthwise,                 \
   level::directDepthwiseStride2, level::residualBlock, level::residualBlockPanel, level::winogradConv,          \
   level::denseHalf,          level::denseHalfPanel, level::bilinearSample, level::narrowConvPanel,              \
   level::narrowConv,         level::generalConv, level::denseConvPanel,  level::denseConv}
#endif
// The families in plain C++ also have a copy for any processor.
namespace portable {
void generalConv(const float*, const float*, const GeneralConvShape&, float*);
int32_t denseConvPanel(int32_t);
void denseConv(const float*, const float*, const DenseConvShape&, float*);
}  // namespace portable

namespace {

constexpr LevelKernels kPortable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, portable::generalConv,
                                    portable::denseConvPanel, portable::denseConv};
#if FL_X86_KERNELS
constexpr LevelKernels kAvx2 = FL_LEVEL_TABLE(avx2);
constexpr LevelKernels kAvx512 = FL_LEVEL_TABLE(avx512);
#undef FL_LEVEL_TABLE
#endif

}  // namespace

const LevelKernels& levelKernels(KernelIsa isa) {
#if FL_X86_KERNELS
  if (isa != KernelIsa::NONE && int32_t(isa) <= int32_t(detectedKernelIsa()))
    return isa == KernelIsa::AVX512 ? kAvx512 : kAvx2;
#endif
  (void)isa;
  return kPortable;
}

}  // namespace fl
