// Which neighbouring steps of a model a session runs as one fused step, decided when the session
// is created from the model's graph, the fusions asked for and the hand kernels of the session's
// level (a fusion exists only where a kernel of that level does the fused work).
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_isa.h"
#include "model_format.h"

namespace fl {

// Which neighbouring steps a session may run as one (all by default; tests and benchmarks compare).
struct Fusions {
  bool depthwisePointwise = true;  // 3x3 depthwise convolution and the 1x1 convolution it feeds
  bool addPrelu = true;            // ADD, the channel PAD of its shortcut, and the PReLU after it
  bool imagePrelu = true;          // a first layer run by the image kernel and the PReLU after it
  // A whole residual block: depthwise, 1x1, the ADD of its shortcut (with the shortcut's max-pool
  // and channel PAD in a block that halves the map) and the PReLU.
  bool residualBlocks = true;
  // Two depthwise + 1x1 pairs, the second reading only the first's output, row band by row band.
  bool depthwiseChains = true;
  static Fusions all() { return {}; }
  static Fusions none() { return {false, false, false, false, false}; }
};

// Who reads and writes each tensor.
struct TensorUse {
  std::vector<int32_t> readers;     // steps reading it, plus one for a model output
  std::vector<int32_t> producer;    // the step writing it, or -1
  std::vector<int32_t> lastReader;  // the last step reading it, or -1
};
TensorUse tensorUse(const ModelDescription& model);

// What each step does: its own operator, the head of a fusion, or nothing (taken over by a head).
enum class StepRole : uint8_t { OWN, DEPTHWISE_POINTWISE, ADD_PRELU, IMAGE_PRELU, RESIDUAL_BLOCK, ABSORBED };

// Step `add` is an ADD whose sum feeds only a later PReLU, step `prelu` (the network's parallel
// branches interleave their steps, so it need not be the next one). One of its inputs, `shortcut`,
// may come through a channel PAD (zeros after the last axis; step `pad`) and before that a 2x2
// stride-2 max-pool (step `pool`) that nothing else reads; they are -1 where absent.
struct AddPreluFusion {
  int32_t prelu = -1;
  int32_t pad = -1;
  int32_t pool = -1;
  int32_t shortcut = 1;
};

// Step `depthwise` (the head) is a 3x3 depthwise convolution whose result feeds only the 1x1
// convolution `pointwise`, whose result feeds only the ADD `add`, whose sum feeds only the PReLU
// `prelu`. The ADD's other input is the depthwise step's own input (stride 1), or its 2x2 stride-2
// max-pool (step `pool`), channel-padded with zeros by step `pad` when the block widens (-1 if not).
// The network's branches interleave their steps, so none of them need be next to another.
struct ResidualBlockFusion {
  int32_t pointwise = -1;
  int32_t add = -1;
  int32_t prelu = -1;
  int32_t pad = -1;
  int32_t pool = -1;
};

struct FusionPlan {
  std::vector<StepRole> role;             // per step
  std::vector<AddPreluFusion> addPrelu;   // per step, for ADD_PRELU heads
  std::vector<int32_t> imagePrelu;        // per step, for IMAGE_PRELU heads: the PReLU step
  std::vector<ResidualBlockFusion> residualBlock;  // per step, for RESIDUAL_BLOCK heads
  // Per step, for DEPTHWISE_POINTWISE heads: the head of the pair that reads this pair's output and
  // runs within this step (then absorbed, with its 1x1 step), or -1.
  std::vector<int32_t> depthwiseChain;
  std::vector<bool> unneeded;             // per tensor: written and read only inside a fused step
};

// Whole residual blocks first, then depthwise + 1x1 pairs (and chains of two of them), then first
// layers with their PReLU,
// then ADD + PReLU (with the shortcut's PAD and pool); a step belongs to one fusion at most.
FusionPlan planFusions(KernelIsa isa, const ModelDescription& model, const TensorUse& use, Fusions fusions);

}  // namespace fl
