/*
 * Finds groups of steps in a model's graph that one kernel can run together, and records them in a
 * plan. tensorUse first indexes who writes and reads each tensor; the matching functions follow
 * those indices from a candidate head step and report the steps they found without touching the
 * plan. planFusions runs the matchers in successive passes and alone writes the plan. The passes
 * are tied together by the step roles: a step can be claimed while it is still OWN, so an earlier
 * pass wins over a later one, and the chain pass works on the pairs that the pass before it made.
 */
#include "fusion_plan.h"

#include "add_prelu.h"
#include "depthwise_pointwise.h"
#include "operators.h"
#include "residual_block.h"

namespace fl {

namespace {

// Depthwise and 1x1 convolutions share this code; the matchers tell them apart by groups and
// weight shape.
bool isConv(const OperatorDesc& op) { return op.code == uint16_t(OpCode::CONV_2D); }

// Passes both when the attribute is absent, as `value` is then the fallback, and when it is
// spelled out with that same value.
bool hasDefaultInts(const OperatorDesc& op, const char* key, std::vector<int32_t> value) {
  return intsOr(op, key, value) == value;
}

// Steps `first` and `first + 1` are a 3x3 depthwise convolution whose result feeds only a 1x1
// convolution that the fused kernel can do.
bool fusesDepthwisePointwise(KernelIsa isa, const ModelDescription& model, size_t first,
                             const std::vector<int32_t>& readers) {
  if (first + 1 >= model.operators.size()) return false;
  const OperatorDesc& dw = model.operators[first];
  const OperatorDesc& pw = model.operators[first + 1];
  // The reader count must be exactly 1 because the fused step never writes the map between the
  // two. tensorUse counts a model output as a reader, so a map that the caller wants back fails
  // here too.
  if (!isConv(dw) || !isConv(pw) || pw.inputs[0] != dw.outputs[0] || readers[dw.outputs[0]] != 1) return false;
  const std::vector<int32_t>& x = model.input(dw, 0).storedDims;
  const std::vector<int32_t>& dwWeights = model.input(dw, 1).storedDims;
  const std::vector<int32_t>& pwWeights = model.input(pw, 1).storedDims;
  const int32_t channels = x[3];
  int32_t groups = 1;
  singleInt(dw, "groups", 1, groups);
  std::vector<int32_t> strides = intsOr(dw, "strides", {1, 1});
  std::vector<int32_t> pads = intsOr(dw, "pads", {0, 0, 0, 0});
  // One 3x3 filter per input channel: groups equal to the channels, and no channel multiplier.
  if (groups != channels || dwWeights != std::vector<int32_t>{channels, 3, 3, 1}) return false;
  if (strides[0] != strides[1] || strides[0] > 2 || !hasDefaultInts(dw, "dilations", {1, 1})) return false;
  for (int32_t p : pads)
    if (p > 1) return false;
  // The 1x1 weights are [outputs][1][1][inputs], so pwWeights[0] is the output channel count
  // handed to the kernel's own test below.
  if (pwWeights.size() != 4 || pwWeights[1] != 1 || pwWeights[2] != 1 || pwWeights[3] != channels) return false;
  if (!hasDefaultInts(pw, "groups", {1}) || !hasDefaultInts(pw, "strides", {1, 1}) ||
      !hasDefaultInts(pw, "pads", {0, 0, 0, 0}))
    return false;
  return depthwisePointwiseSupported(isa, channels, pwWeights[0]);
}

// Starts at the ADD, steps forward to its PReLU, then traces one input back through an optional
// PAD and an optional max-pool. `fusion` is meaningful only when the result is true.
bool fusesAddPrelu(KernelIsa isa, const ModelDescription& model, size_t add, const std::vector<int32_t>& readers,
                   const std::vector<int32_t>& producer, const std::vector<int32_t>& lastReader,
                   AddPreluFusion& fusion) {
  const OperatorDesc& sum = model.operators[add];
  if (sum.code != uint16_t(OpCode::ADD) || readers[sum.outputs[0]] != 1) return false;
  const int32_t preluStep = lastReader[sum.outputs[0]];
  // The one reader counted may be the model's output rather than a step, and lastReader is then
  // -1.
  if (preluStep < 0) return false;
  const OperatorDesc& prelu = model.operators[size_t(preluStep)];
  if (prelu.code != uint16_t(OpCode::PRELU) || prelu.inputs[0] != sum.outputs[0]) return false;
  const std::vector<int32_t>& dims = model.output(sum, 0).storedDims;
  const int32_t channels = dims.back();
  // The step that alone reads tensor t and is of kind `code`, or -1.
  auto soleProducer = [&](uint32_t t, OpCode code) {
    const int32_t p = producer[t];
    return p >= 0 && readers[t] == 1 && model.operators[size_t(p)].code == uint16_t(code) ? p : -1;
  };
  // Either operand may be the shortcut, so both are tried; the first that brings a PAD or pool the
  // kernel supports is taken.
  for (int32_t j = 0; j < 2; ++j) {
    AddPreluFusion candidate{preluStep, -1, -1, j};
    uint32_t shortcut = sum.inputs[size_t(j)];
    const int32_t pad = soleProducer(shortcut, OpCode::PAD);
    if (pad >= 0) {
      const OperatorDesc& op = model.operators[size_t(pad)];
      const std::vector<int32_t>& in = model.input(op, 0).storedDims;
      std::vector<int32_t> pads = intsOr(op, "pads", std::vector<int32_t>(2 * in.size(), 0));
      // pads holds the amounts before each axis, then those after each axis. At rank 4 this tests
      // entry 6 and the loop entries 0 to 5, leaving just entry 7, the zeros after the last
      // channel, free.
      bool channelsOnly = pads[2 * in.size() - 2] == 0;
      for (size_t d = 0; d + 2 < pads.size(); ++d) channelsOnly = channelsOnly && pads[d] == 0;
      if (channelsOnly) {
        candidate.pad = pad;
        // Moves the search upstream, so that the pool test below looks at the tensor that fed the
        // PAD.
        shortcut = op.inputs[0];
      }
    }
    const int32_t pool = soleProducer(shortcut, OpCode::MAX_POOL_2D);
    if (pool >= 0 && dims.size() == 4) {
      const OperatorDesc& op = model.operators[size_t(pool)];
      if (intsOr(op, "kernel", {}) == std::vector<int32_t>{2, 2} &&
          intsOr(op, "strides", {}) == std::vector<int32_t>{2, 2} &&
          intsOr(op, "pads", {0, 0, 0, 0}) == std::vector<int32_t>{0, 0, 0, 0}) {
        candidate.pool = pool;
        shortcut = op.inputs[0];
      }
    }
    // Nothing to absorb on this side; the plain form after the loop covers an ADD without a PAD or
    // pool.
    if (candidate.pad < 0 && candidate.pool < 0) continue;
    if (!addPreluSupported(isa, channels, model.tensors[shortcut].storedDims.back())) continue;
    fusion = candidate;
    return true;
  }
  // Falls back to ADD and PReLU alone, with input 1 as the shortcut. A PAD or pool that was found
  // but not supported then stays a step of its own.
  fusion = {preluStep, -1, -1, 1};
  return addPreluSupported(isa, channels, channels);
}

// The step of kind `code` that writes tensor t, which no other step reads; or -1.
int32_t soleProducer(const ModelDescription& model, const TensorUse& use, uint32_t t, OpCode code) {
  const int32_t p = use.producer[t];
  return p >= 0 && use.readers[t] == 1 && model.operators[size_t(p)].code == uint16_t(code) ? p : -1;
}

// The step of kind `code` that is the only reader of tensor t; or -1.
int32_t soleReader(const ModelDescription& model, const TensorUse& use, uint32_t t, OpCode code) {
  // With a reader count of 1, the last reader is the only one. Counts are per input slot, so a
  // step that reads t twice does not qualify.
  const int32_t r = use.lastReader[t];
  return r >= 0 && use.readers[t] == 1 && model.operators[size_t(r)].code == uint16_t(code) ? r : -1;
}

// Step `head` begins a residual block that the block kernel of level `isa` can do whole.
bool fusesResidualBlock(KernelIsa isa, const ModelDescription& model, size_t head, const TensorUse& use,
                        ResidualBlockFusion& fusion) {
  // Follows the residual path forward from the depthwise step to the PReLU, then checks that the
  // shortcut leads back to the same input x. `fusion` is written just before a true result, so a
  // failed match leaves it untouched.
  const OperatorDesc& dw = model.operators[head];
  if (!isConv(dw)) return false;
  const uint32_t x = dw.inputs[0];
  const std::vector<int32_t>& xd = model.tensors[x].storedDims;
  if (xd.size() != 4 || xd[0] != 1) return false;
  const int32_t channels = xd[3];
  Conv2dParams p{};
  if (!convParams(dw, p) || p.groups != channels || p.dh != 1 || p.dw != 1 || p.sh != p.sw) return false;
  if (model.input(dw, 1).storedDims != std::vector<int32_t>{channels, 3, 3, 1}) return false;
  // At stride 1 the pads must be 1 on all sides, which keeps the map's size so that x can be added
  // directly: 16 rows give 16 + 2 - 3 + 1 = 16. At stride 2 each pad may be 0 or 1.
  if (p.sh == 1 ? (p.top != 1 || p.left != 1 || p.bottom != 1 || p.right != 1)
                : (p.sh != 2 || p.top > 1 || p.left > 1 || p.bottom > 1 || p.right > 1))
    return false;
  ResidualBlockFusion f;
  f.pointwise = soleReader(model, use, dw.outputs[0], OpCode::CONV_2D);
  if (f.pointwise < 0) return false;
  const OperatorDesc& pw = model.operators[size_t(f.pointwise)];
  const std::vector<int32_t>& pwWeights = model.input(pw, 1).storedDims;
  if (pw.inputs[0] != dw.outputs[0] || pwWeights.size() != 4 || pwWeights[1] != 1 || pwWeights[2] != 1 ||
      pwWeights[3] != channels || !hasDefaultInts(pw, "groups", {1}) || !hasDefaultInts(pw, "strides", {1, 1}) ||
      !hasDefaultInts(pw, "pads", {0, 0, 0, 0}) || !hasDefaultInts(pw, "dilations", {1, 1}))
    return false;
  const int32_t outChannels = pwWeights[0];
  f.add = soleReader(model, use, pw.outputs[0], OpCode::ADD);
  if (f.add < 0) return false;
  const OperatorDesc& add = model.operators[size_t(f.add)];
  f.prelu = soleReader(model, use, add.outputs[0], OpCode::PRELU);
  if (f.prelu < 0 || model.operators[size_t(f.prelu)].inputs[0] != add.outputs[0]) return false;
  // The ADD may hold the 1x1 result on either side; the shortcut is the other operand.
  uint32_t shortcut = add.inputs[0] == pw.outputs[0] ? add.inputs[1] : add.inputs[0];
  if (p.sh == 1) {
    // x is not required to have a single reader: it stays the fused step's real input, so other
    // steps may read it too.
    if (shortcut != x || outChannels != channels || !residualBlockSupported(isa, channels, outChannels)) return false;
    fusion = f;
    return true;
  }
  f.pad = soleProducer(model, use, shortcut, OpCode::PAD);
  if (f.pad >= 0) {
    const OperatorDesc& op = model.operators[size_t(f.pad)];
    const std::vector<int32_t>& in = model.input(op, 0).storedDims;
    std::vector<int32_t> pads = intsOr(op, "pads", std::vector<int32_t>(2 * in.size(), 0));
    for (size_t d = 0; d + 1 < pads.size(); ++d)
      if (pads[d] != 0) return false;  // zeros after the last channel only
    shortcut = op.inputs[0];
  }
  f.pool = soleProducer(model, use, shortcut, OpCode::MAX_POOL_2D);
  if (f.pool < 0) return false;
  const OperatorDesc& pool = model.operators[size_t(f.pool)];
  // The pool must read the same x as the depthwise step, as the block kernel is given one input
  // map and pools it itself.
  if (pool.inputs[0] != x || intsOr(pool, "kernel", {}) != std::vector<int32_t>{2, 2} ||
      intsOr(pool, "strides", {}) != std::vector<int32_t>{2, 2} || !hasDefaultInts(pool, "pads", {0, 0, 0, 0}))
    return false;
  // Without a PAD nothing widens the shortcut, so the block must keep its channel count.
  if (f.pad < 0 && outChannels != channels) return false;
  if (!residualBlockSupported(isa, channels, outChannels)) return false;
  fusion = f;
  return true;
}

}  // namespace

TensorUse tensorUse(const ModelDescription& model) {
  const size_t tensorCount = model.tensors.size();
  const int32_t stepCount = int32_t(model.operators.size());
  TensorUse use;
  use.readers.assign(tensorCount, 0);
  for (const OperatorDesc& op : model.operators)
    for (uint32_t in : op.inputs)
      if (in != kAbsentTensor) ++use.readers[in];
  // The extra reader keeps a model output from looking like a private tensor: one read by a single
  // step counts 2 and is not fused away.
  for (uint32_t t : model.outputs) ++use.readers[t];
  // Tensors that no step writes, such as the model's inputs, keep -1, so producer must be tested
  // before it is used as an index.
  use.producer.assign(tensorCount, -1);
  for (int32_t i = 0; i < stepCount; ++i)
    for (uint32_t out : model.operators[size_t(i)].outputs) use.producer[out] = i;
  use.lastReader.assign(tensorCount, -1);
  for (int32_t i = 0; i < stepCount; ++i)
    for (uint32_t in : model.operators[size_t(i)].inputs)
      if (in != kAbsentTensor) use.lastReader[in] = i;
  return use;
}

FusionPlan planFusions(KernelIsa isa, const ModelDescription& model, const TensorUse& use, Fusions fusions) {
  const size_t stepCount = model.operators.size();
  const std::vector<int32_t>& readers = use.readers;
  FusionPlan plan;
  std::vector<StepRole>& role = plan.role;
  role.assign(stepCount, StepRole::OWN);
  plan.addPrelu.assign(stepCount, AddPreluFusion{});
  plan.imagePrelu.assign(stepCount, -1);
  plan.residualBlock.assign(stepCount, ResidualBlockFusion{});
  plan.depthwiseChain.assign(stepCount, -1);
  plan.unneeded.assign(model.tensors.size(), false);
  for (size_t i = 0; fusions.residualBlocks && i < stepCount; ++i) {
    ResidualBlockFusion f;
    if (role[i] != StepRole::OWN || !fusesResidualBlock(isa, model, i, use, f)) continue;
    // Parts that the block does not have are -1 and are passed over below. The others can lie
    // anywhere in the step order, so each one's role is tested before any is changed; a block is
    // taken whole or not at all.
    const int32_t absorbed[] = {f.pointwise, f.add, f.prelu, f.pad, f.pool};
    bool free = true;
    for (int32_t a : absorbed) free = free && (a < 0 || role[size_t(a)] == StepRole::OWN);
    if (!free) continue;
    role[i] = StepRole::RESIDUAL_BLOCK;
    plan.residualBlock[i] = f;
    plan.unneeded[model.operators[i].outputs[0]] = true;
    for (int32_t a : absorbed)
      if (a >= 0 && a != f.prelu) {
        role[size_t(a)] = StepRole::ABSORBED;
        plan.unneeded[model.operators[size_t(a)].outputs[0]] = true;
      }
    // The PReLU is absorbed like the rest, but its output is not marked unneeded: it becomes the
    // output of the whole block.
    role[size_t(f.prelu)] = StepRole::ABSORBED;
  }
  for (size_t i = 0; fusions.depthwisePointwise && i + 1 < stepCount; ++i)
    if (role[i] == StepRole::OWN && role[i + 1] == StepRole::OWN && fusesDepthwisePointwise(isa, model, i, readers)) {
      role[i] = StepRole::DEPTHWISE_POINTWISE;
      role[i + 1] = StepRole::ABSORBED;
      plan.unneeded[model.operators[i].outputs[0]] = true;
      // Skips the 1x1 step just absorbed, which cannot head a pair.
      ++i;
    }
  // A pair whose output only a later pair reads runs that pair too: the map between them then
  // passes through a few rows of the caches.
  for (size_t i = 0; fusions.depthwiseChains && i < stepCount; ++i) {
    if (role[i] != StepRole::DEPTHWISE_POINTWISE) continue;
    // Step i + 1 is the pair's 1x1 convolution, because the pass above pairs adjacent steps only.
    const uint32_t middle = model.operators[i + 1].outputs[0];
    const int32_t j = use.lastReader[middle];
    if (readers[middle] != 1 || j < 0 || role[size_t(j)] != StepRole::DEPTHWISE_POINTWISE ||
        model.operators[size_t(j)].inputs[0] != middle)
      continue;
    const std::vector<int32_t>& m = model.tensors[middle].storedDims;
    const int32_t channels = model.input(model.operators[i], 0).storedDims.back();
    const int32_t outChannels = model.output(model.operators[size_t(j) + 1], 0).storedDims.back();
    // Size of the map between the pairs, multiplied in 64 bits: {1, 56, 56, 64} is 200704 floats.
    int64_t middleFloats = 1;
    for (int32_t d : m) middleFloats *= d;
    if (!depthwisePointwiseChainSupported(isa, channels, m.back(), outChannels, middleFloats)) continue;
    plan.depthwiseChain[i] = j;
    // The second head stops being DEPTHWISE_POINTWISE, so it cannot start a chain when the loop
    // reaches it: of three pairs in a row, the first takes the second and the third runs alone.
    // Its 1x1 step was already absorbed when the pair was made.
    role[size_t(j)] = StepRole::ABSORBED;
    plan.unneeded[middle] = true;
  }
  // A first layer run by the image kernel applies the PReLU that is the only reader of its result.
  for (size_t i = 0; fusions.imagePrelu && i < stepCount; ++i) {
    const OperatorDesc& conv = model.operators[i];
    if (role[i] != StepRole::OWN || !isConv(conv) || readers[conv.outputs[0]] != 1 ||
        !runsAsImageConv(isa, conv, model.input(conv, 0).storedDims, model.input(conv, 1).storedDims))
      continue;
    // This is the single reader counted above, or -1 when that reader is the model's output.
    const int32_t j = use.lastReader[conv.outputs[0]];
    if (j < 0 || role[size_t(j)] != StepRole::OWN) continue;
    const OperatorDesc& prelu = model.operators[size_t(j)];
    if (prelu.code != uint16_t(OpCode::PRELU) || prelu.inputs[0] != conv.outputs[0]) continue;
    role[i] = StepRole::IMAGE_PRELU;
    role[size_t(j)] = StepRole::ABSORBED;
    plan.imagePrelu[i] = j;
    plan.unneeded[conv.outputs[0]] = true;
  }
  for (size_t i = 0; fusions.addPrelu && i < stepCount; ++i) {
    AddPreluFusion f;
    // fusesAddPrelu has to come first in this condition, since the role tests after it use the
    // indices it fills in. If a PAD or pool it found already belongs to another fusion, the ADD
    // stays a step of its own.
    if (role[i] != StepRole::OWN || !fusesAddPrelu(isa, model, i, readers, use.producer, use.lastReader, f) ||
        role[size_t(f.prelu)] != StepRole::OWN || (f.pad >= 0 && role[size_t(f.pad)] != StepRole::OWN) ||
        (f.pool >= 0 && role[size_t(f.pool)] != StepRole::OWN))
      continue;
    role[i] = StepRole::ADD_PRELU;
    role[size_t(f.prelu)] = StepRole::ABSORBED;
    plan.addPrelu[i] = f;
    // The sum is never stored, and neither are the results of an absorbed PAD or pool; the PReLU's
    // output remains needed.
    plan.unneeded[model.operators[i].outputs[0]] = true;
    for (int32_t absorbed : {f.pad, f.pool})
      if (absorbed >= 0) {
        role[size_t(absorbed)] = StepRole::ABSORBED;
        plan.unneeded[model.operators[size_t(absorbed)].outputs[0]] = true;
      }
  }
  return plan;
}

}  // namespace fl
