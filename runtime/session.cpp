#include "session.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#if FL_WITH_XNNPACK
#include <pthreadpool.h>
#endif

#include "aligned_memory.h"
#include "memory_plan.h"
#include "operator_table.h"
#include "operators.h"
#include "step_kernels.h"

namespace fl {

namespace {

// When each tensor that owns storage is first written and last read (step indices; the model's
// inputs and outputs live across runs), and which tensor owns the bytes of each view.
struct Lifetimes {
  std::vector<uint32_t> root;
  // A first of -1 means no step writes the tensor, as for a model input; a last of -1 means
  // nothing uses it.
  std::vector<int32_t> first, last;
};

Lifetimes planLifetimes(const ModelDescription& model, const FusionPlan& plan) {
  const size_t tensorCount = model.tensors.size();
  const int32_t stepCount = int32_t(model.operators.size());
  Lifetimes life;
  // Views share their source's storage: every tensor points at the tensor that owns its bytes.
  std::vector<uint32_t>& root = life.root;
  std::vector<int32_t>& first = life.first;
  std::vector<int32_t>& last = life.last;
  root.resize(tensorCount);
  for (uint32_t t = 0; t < tensorCount; ++t) root[t] = t;
  first.assign(tensorCount, -1);
  last.assign(tensorCount, -1);
  for (int32_t i = 0; i < stepCount; ++i) {
    const OperatorDesc& op = model.operators[size_t(i)];
    const OperatorKind* kind = findOperatorKind(op.code);
    for (uint32_t in : op.inputs)
      if (in != kAbsentTensor) last[root[in]] = std::max(last[root[in]], i);
    const bool view = kind->aliasesInput && kind->aliasesInput(model, op);
    for (uint32_t out : op.outputs) {
      if (view) {
        root[out] = root[op.inputs[0]];
        last[root[out]] = std::max(last[root[out]], i);
      } else {
        first[out] = i;
        last[out] = std::max(last[out], i);
      }
    }
  }
  // Inputs and outputs stay whole from one run to the next.
  for (uint32_t t : model.inputs) last[root[t]] = stepCount;
  for (uint32_t t : model.outputs) last[root[t]] = stepCount;
  // A fused head writes the last result while it still reads the first step's inputs; the input of
  // an absorbed PAD or pool is read by the head that adds it.
  for (size_t i = 0; i < size_t(stepCount); ++i) {
    const StepRole role = plan.role[i];
    if (role == StepRole::DEPTHWISE_POINTWISE) {
      const int32_t chained = plan.depthwiseChain[i];
      first[model.operators[chained >= 0 ? size_t(chained) + 1 : i + 1].outputs[0]] = int32_t(i);
    }
    if (role == StepRole::ADD_PRELU) first[model.operators[size_t(plan.addPrelu[i].prelu)].outputs[0]] = int32_t(i);
    if (role == StepRole::IMAGE_PRELU) first[model.operators[size_t(plan.imagePrelu[i])].outputs[0]] = int32_t(i);
    if (role == StepRole::RESIDUAL_BLOCK)
      first[model.operators[size_t(plan.residualBlock[i].prelu)].outputs[0]] = int32_t(i);
    if (role == StepRole::ADD_PRELU)
      for (int32_t absorbed : {plan.addPrelu[i].pad, plan.addPrelu[i].pool})
        if (absorbed >= 0) {
          const uint32_t input = root[model.operators[size_t(absorbed)].inputs[0]];
          last[input] = std::max(last[input], int32_t(i));
        }
  }
  return life;
}

}  // namespace

namespace {
std::atomic<bool> xnnpackWanted{FL_WITH_XNNPACK != 0};
}

void setXnnpackEnabled(bool enabled) { xnnpackWanted.store(enabled && FL_WITH_XNNPACK, std::memory_order_relaxed); }

bool xnnpackEnabled() { return xnnpackWanted.load(std::memory_order_relaxed); }

std::unique_ptr<Session> Session::create(const ModelDescription& model, std::shared_ptr<float> weights,
                                         int32_t threadCount, Fusions fusions) {
  std::unique_ptr<Session> session(new Session());
  Session& s = *session;
  s.weights_ = std::move(weights);
  // One level for every step, read once: a session never mixes kernels of two levels.
  s.kernelIsa_ = fl::kernelIsa();
  s.xnnpack_ = xnnpackEnabled();
#if FL_WITH_XNNPACK
  if (s.xnnpack_ && !initializeXnnpack()) return nullptr;
  // Only XNNPACK's steps run on several threads; our kernels run on the caller's.
  s.threadCount_ = s.xnnpack_ ? std::max<int32_t>(1, threadCount) : 1;
  if (s.threadCount_ > 1) {
    s.threadpool_ = pthreadpool_create(size_t(s.threadCount_));
    if (s.threadpool_ == nullptr) return nullptr;
  }
#else
  (void)threadCount;
#endif
  s.tensors_.reserve(model.tensors.size());
  for (const TensorDesc& desc : model.tensors) s.tensors_.emplace_back(desc);

  // Fused steps are hand kernels' steps.
  const bool handKernels = stepKernels(s.kernelIsa_, s.xnnpack_).handKernels;
  const FusionPlan plan = planFusions(s.kernelIsa_, model, tensorUse(model), handKernels ? fusions : Fusions::none());
  const Lifetimes life = planLifetimes(model, plan);
  if (!s.placeTensors(model, life.root, life.first, life.last, plan.unneeded)) return nullptr;
  if (!s.prepareSteps(model, plan)) return nullptr;
  for (uint32_t t : model.inputs) s.inputs_[model.tensors[t].name] = &s.tensors_[t];
  for (uint32_t t : model.outputs) s.outputs_[model.tensors[t].name] = &s.tensors_[t];
  return session;
}

bool Session::placeTensors(const ModelDescription& model, const std::vector<uint32_t>& root,
                           const std::vector<int32_t>& first, const std::vector<int32_t>& last,
                           const std::vector<bool>& unneeded) {
  const size_t tensorCount = model.tensors.size();
  // One arena for every activation that owns storage, placed by lifetime; constants stay in the
  // weights and views point into their source.
  std::vector<BufferRequest> requests;
  std::vector<uint32_t> owners;
  for (uint32_t t = 0; t < tensorCount; ++t) {
    const TensorDesc& desc = model.tensors[t];
    if (root[t] != t || desc.kind == TensorKind::CONSTANT || last[t] < 0 || unneeded[t]) continue;
    requests.push_back({size_t(desc.elementCount) * 4 + kTensorSlackBytes, first[t], last[t]});
    owners.push_back(t);
  }
  MemoryPlan memory = planMemory(requests);
  arenaBytes_ = std::max<size_t>(memory.totalBytes, kBufferAlignment);
  arena_ = static_cast<float*>(alignedAllocate(kBufferAlignment, arenaBytes_));
  if (arena_ == nullptr) return false;
  std::memset(arena_, 0, arenaBytes_);

  for (size_t r = 0; r < owners.size(); ++r) tensors_[owners[r]].bind(arena_ + memory.offsets[r] / sizeof(float));
  for (uint32_t t = 0; t < tensorCount; ++t) {
    const TensorDesc& desc = model.tensors[t];
    if (desc.kind == TensorKind::CONSTANT) tensors_[t].bind(weights_.get() + desc.dataOffset / sizeof(float));
  }
  for (uint32_t t = 0; t < tensorCount; ++t)
    if (root[t] != t) tensors_[t].bind(tensors_[root[t]].data());
  return true;
}

bool Session::prepareSteps(const ModelDescription& model, const FusionPlan& plan) {
  const int32_t stepCount = int32_t(model.operators.size());
  steps_.resize(size_t(stepCount));
  for (int32_t i = 0; i < stepCount; ++i) {
    const OperatorDesc& op = model.operators[size_t(i)];
    Step& step = steps_[size_t(i)];
    step.op = &op;
    step.threadpool = threadpool_;
    step.isa = kernelIsa_;
    step.kernels = &stepKernels(kernelIsa_, xnnpack_);
    for (uint32_t in : op.inputs) step.inputs.push_back(in == kAbsentTensor ? nullptr : &tensors_[in]);
    for (uint32_t out : op.outputs) step.outputs.push_back(&tensors_[out]);
  }
  // Heads take their absorbed steps' tensors, so every step has its tensors before any is prepared.
  for (int32_t i = 0; i < stepCount; ++i) {
    Step& step = steps_[size_t(i)];
    switch (plan.role[size_t(i)]) {
      case StepRole::DEPTHWISE_POINTWISE:
        if (const int32_t j = plan.depthwiseChain[size_t(i)]; j >= 0)
          prepareDepthwiseChainStep(step, steps_[size_t(i) + 1], steps_[size_t(j)], steps_[size_t(j) + 1]);
        else
          prepareDepthwisePointwiseStep(step, steps_[size_t(i) + 1]);
        break;
      case StepRole::ADD_PRELU: {
        const AddPreluFusion& f = plan.addPrelu[size_t(i)];
        prepareAddPreluStep(step, steps_[size_t(f.prelu)], f.pad >= 0 ? &steps_[size_t(f.pad)] : nullptr,
                            f.pool >= 0 ? &steps_[size_t(f.pool)] : nullptr, f.shortcut);
        break;
      }
      case StepRole::IMAGE_PRELU:
        if (!prepareImagePreluStep(step, steps_[size_t(plan.imagePrelu[size_t(i)])])) return false;
        break;
      case StepRole::RESIDUAL_BLOCK: {
        const ResidualBlockFusion& f = plan.residualBlock[size_t(i)];
        prepareResidualBlockStep(step, steps_[size_t(f.pointwise)], steps_[size_t(f.add)], steps_[size_t(f.prelu)],
                                 f.pool >= 0);
        break;
      }
      case StepRole::ABSORBED:
        step.run = nullptr;
        break;
      case StepRole::OWN:
        if (!findOperatorKind(step.op->code)->prepare(step)) return false;
        break;
    }
  }
  return true;
}

Session::~Session() {
#if FL_WITH_XNNPACK
  steps_.clear();  // their XNNPACK operators before the pool they ran on
  if (threadpool_ != nullptr) pthreadpool_destroy(threadpool_);
#endif
  alignedFree(arena_);
}

bool Session::runStep(size_t index) {
  Step& step = steps_[index];
  return step.run == nullptr || step.run(step);
}

std::string Session::describeStep(size_t index) const {
  const Step& step = steps_[index];
  std::string text = step.fused ? step.fusedName : findOperatorKind(step.op->code)->name;
  const char* separator = " ";
  for (int32_t d : step.outputs[0]->storedShape()) {
    text += separator + std::to_string(d);
    separator = "x";
  }
  return text;
}

size_t Session::handKernelSteps() const {
  size_t count = 0;
  for (const Step& step : steps_) count += step.handKernel != nullptr;
  return count;
}

bool Session::run() {
  // Stops at the first step that fails, so later outputs keep whatever they held before.
  for (Step& step : steps_)
    if (step.run != nullptr && !step.run(step)) return false;
  return true;
}

}  // namespace fl
