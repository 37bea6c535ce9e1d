#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <xnnpack.h>

#include "add_prelu.h"
#include "depthwise_pointwise.h"
#include "memory_plan.h"
#include "operator_table.h"
#include "operators.h"

namespace fl {

namespace {

bool isConv(const OperatorDesc& op) { return op.code == uint16_t(OpCode::CONV_2D); }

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
  if (!isConv(dw) || !isConv(pw) || pw.inputs[0] != dw.outputs[0] || readers[dw.outputs[0]] != 1) return false;
  const std::vector<int32_t>& x = model.input(dw, 0).storedDims;
  const std::vector<int32_t>& dwWeights = model.input(dw, 1).storedDims;
  const std::vector<int32_t>& pwWeights = model.input(pw, 1).storedDims;
  const int32_t channels = x[3];
  int32_t groups = 1;
  singleInt(dw, "groups", 1, groups);
  std::vector<int32_t> strides = intsOr(dw, "strides", {1, 1});
  std::vector<int32_t> pads = intsOr(dw, "pads", {0, 0, 0, 0});
  if (groups != channels || dwWeights != std::vector<int32_t>{channels, 3, 3, 1}) return false;
  if (strides[0] != strides[1] || strides[0] > 2 || !hasDefaultInts(dw, "dilations", {1, 1})) return false;
  for (int32_t p : pads)
    if (p > 1) return false;
  if (pwWeights.size() != 4 || pwWeights[1] != 1 || pwWeights[2] != 1 || pwWeights[3] != channels) return false;
  if (!hasDefaultInts(pw, "groups", {1}) || !hasDefaultInts(pw, "strides", {1, 1}) ||
      !hasDefaultInts(pw, "pads", {0, 0, 0, 0}))
    return false;
  return depthwisePointwiseSupported(isa, channels, pwWeights[0]);
}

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

bool fusesAddPrelu(KernelIsa isa, const ModelDescription& model, size_t add, const std::vector<int32_t>& readers,
                   const std::vector<int32_t>& producer, const std::vector<int32_t>& lastReader,
                   AddPreluFusion& fusion) {
  const OperatorDesc& sum = model.operators[add];
  if (sum.code != uint16_t(OpCode::ADD) || readers[sum.outputs[0]] != 1) return false;
  const int32_t preluStep = lastReader[sum.outputs[0]];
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
  for (int32_t j = 0; j < 2; ++j) {
    AddPreluFusion candidate{preluStep, -1, -1, j};
    uint32_t shortcut = sum.inputs[size_t(j)];
    const int32_t pad = soleProducer(shortcut, OpCode::PAD);
    if (pad >= 0) {
      const OperatorDesc& op = model.operators[size_t(pad)];
      const std::vector<int32_t>& in = model.input(op, 0).storedDims;
      std::vector<int32_t> pads = intsOr(op, "pads", std::vector<int32_t>(2 * in.size(), 0));
      bool channelsOnly = pads[2 * in.size() - 2] == 0;
      for (size_t d = 0; d + 2 < pads.size(); ++d) channelsOnly = channelsOnly && pads[d] == 0;
      if (channelsOnly) {
        candidate.pad = pad;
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
    if (candidate.pad < 0 && candidate.pool < 0) continue;
    if (!addPreluSupported(isa, channels, model.tensors[shortcut].storedDims.back())) continue;
    fusion = candidate;
    return true;
  }
  fusion = {preluStep, -1, -1, 1};
  return addPreluSupported(isa, channels, channels);
}

bool runAddPreluStep(Step& step) {
  runAddPrelu(step.isa, step.inputs[0]->data(), step.inputs[1]->data(), step.inputs[2]->data(), step.addPreluShape,
              step.outputs[0]->data());
  return true;
}

// The ADD step takes over: residual, shortcut (the input of an absorbed PAD or pool) and alpha in,
// the PReLU's output out.
void prepareAddPrelu(Step& addStep, const Step& preluStep, const Step* padStep, const Step* poolStep,
                     int32_t shortcut) {
  Tensor* residual = addStep.inputs[size_t(1 - shortcut)];
  Tensor* shortcutTensor = poolStep  ? poolStep->inputs[0]
                           : padStep ? padStep->inputs[0]
                                     : addStep.inputs[size_t(shortcut)];
  float lo, hi;
  clampRange(*addStep.op, lo, hi);
  const std::vector<int32_t>& dims = residual->storedShape();
  AddPreluShape& shape = addStep.addPreluShape;
  shape = {residual->elementCount() / dims.back(), dims.back(), shortcutTensor->storedShape().back(), lo, hi};
  if (poolStep) {
    shape.pooled = true;
    shape.height = dims[1];
    shape.width = dims[2];
    shape.poolWidth = shortcutTensor->storedShape()[2];
  }
  addStep.inputs = {residual, shortcutTensor, preluStep.inputs[1]};
  addStep.outputs = preluStep.outputs;
  addStep.fused = true;
  addStep.fusedName = poolStep ? (padStep ? "POOL+PAD+ADD+PRELU" : "POOL+ADD+PRELU")
                               : (padStep ? "PAD+ADD+PRELU" : "ADD+PRELU");
  addStep.handKernel = "add+prelu";
  addStep.run = runAddPreluStep;
}

bool runFused(Step& step) {
  runDepthwisePointwise(step.isa, step.inputs[0]->data(), step.fusedPointers, step.fusedShape, step.outputs[0]->data());
  return true;
}

void prepareFused(Step& dwStep, const Step& pwStep) {
  const Tensor& x = *dwStep.inputs[0];
  const Tensor& y = *pwStep.outputs[0];
  const int32_t c = x.storedShape()[3], co = y.storedShape()[3];
  std::vector<float>& w = dwStep.fusedWeights;
  w.assign(size_t(9 * c + c + c * co + co), 0.0f);
  float* taps = w.data();
  float* dwBias = taps + 9 * c;
  float* pw = dwBias + c;
  float* pwBias = pw + c * co;
  const float* dwSource = dwStep.inputs[1]->data();  // [c][3][3][1]
  for (int32_t ch = 0; ch < c; ++ch)
    for (int32_t k = 0; k < 9; ++k) taps[k * c + ch] = dwSource[ch * 9 + k];
  if (dwStep.inputs.size() > 2 && dwStep.inputs[2]) std::copy_n(dwStep.inputs[2]->data(), c, dwBias);
  const float* pwSource = pwStep.inputs[1]->data();  // [co][1][1][c]
  for (int32_t o = 0; o < co; ++o)
    for (int32_t ch = 0; ch < c; ++ch) pw[ch * co + o] = pwSource[o * c + ch];
  if (pwStep.inputs.size() > 2 && pwStep.inputs[2]) std::copy_n(pwStep.inputs[2]->data(), co, pwBias);
  dwStep.fusedPointers = {taps, dwBias, pw, pwBias};

  std::vector<int32_t> strides = intsOr(*dwStep.op, "strides", {1, 1});
  std::vector<int32_t> pads = intsOr(*dwStep.op, "pads", {0, 0, 0, 0});
  DepthwisePointwiseShape& s = dwStep.fusedShape;
  s.height = x.storedShape()[1];
  s.width = x.storedShape()[2];
  s.channels = c;
  s.outHeight = y.storedShape()[1];
  s.outWidth = y.storedShape()[2];
  s.outChannels = co;
  s.stride = strides[0];
  s.padTop = pads[0];
  s.padLeft = pads[1];
  clampRange(*dwStep.op, s.depthwiseMin, s.depthwiseMax);
  clampRange(*pwStep.op, s.pointwiseMin, s.pointwiseMax);
  dwStep.fused = true;
  dwStep.handKernel = "depthwise+1x1";
  dwStep.fusedName = "DEPTHWISE+1x1";
  dwStep.outputs = pwStep.outputs;
  dwStep.run = runFused;
}

}  // namespace

bool initializeXnnpack() {
  static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
  return initialized;
}

std::unique_ptr<Session> Session::create(const ModelDescription& model, std::shared_ptr<float> weights,
                                         int32_t threadCount, Fusions fusions) {
  if (!initializeXnnpack()) return nullptr;
  std::unique_ptr<Session> session(new Session());
  Session& s = *session;
  s.weights_ = std::move(weights);
  s.threadCount_ = std::max<int32_t>(1, threadCount);
  // One level for every step, read once: a session never mixes kernels of two levels.
  s.kernelIsa_ = fl::kernelIsa();
  if (s.threadCount_ > 1) {
    s.threadpool_ = pthreadpool_create(size_t(s.threadCount_));
    if (s.threadpool_ == nullptr) return nullptr;
  }

  const size_t tensorCount = model.tensors.size();
  const int32_t stepCount = int32_t(model.operators.size());
  s.tensors_.reserve(tensorCount);
  for (const TensorDesc& desc : model.tensors) s.tensors_.emplace_back(desc);

  std::vector<int32_t> readers(tensorCount, 0);
  for (const OperatorDesc& op : model.operators)
    for (uint32_t in : op.inputs)
      if (in != kAbsentTensor) ++readers[in];
  for (uint32_t t : model.outputs) ++readers[t];
  std::vector<int32_t> producer(tensorCount, -1);
  for (int32_t i = 0; i < stepCount; ++i)
    for (uint32_t out : model.operators[size_t(i)].outputs) producer[out] = i;
  // What each step does: its own operator, the head of a fusion, or nothing (taken over by a head).
  enum class Role : uint8_t { OWN, DEPTHWISE_POINTWISE, ADD_PRELU, IMAGE_PRELU, ABSORBED };
  std::vector<Role> role(size_t(stepCount), Role::OWN);
  std::vector<AddPreluFusion> addFusion(static_cast<size_t>(stepCount));
  std::vector<bool> unneeded(tensorCount, false);
  for (size_t i = 0; fusions.depthwisePointwise && i + 1 < size_t(stepCount); ++i)
    if (fusesDepthwisePointwise(s.kernelIsa_, model, i, readers)) {
      role[i] = Role::DEPTHWISE_POINTWISE;
      role[i + 1] = Role::ABSORBED;
      unneeded[model.operators[i].outputs[0]] = true;
      ++i;
    }
  std::vector<int32_t> lastReader(tensorCount, -1);
  for (int32_t i = 0; i < stepCount; ++i)
    for (uint32_t in : model.operators[size_t(i)].inputs)
      if (in != kAbsentTensor) lastReader[in] = i;
  // A first layer run by the image kernel applies the PReLU that is the only reader of its result.
  std::vector<int32_t> imagePrelu(static_cast<size_t>(stepCount), -1);
  for (size_t i = 0; fusions.imagePrelu && i < size_t(stepCount); ++i) {
    const OperatorDesc& conv = model.operators[i];
    if (role[i] != Role::OWN || !isConv(conv) || readers[conv.outputs[0]] != 1 ||
        !runsAsImageConv(s.kernelIsa_, conv, model.input(conv, 0).storedDims, model.input(conv, 1).storedDims))
      continue;
    const int32_t j = lastReader[conv.outputs[0]];
    if (j < 0 || role[size_t(j)] != Role::OWN) continue;
    const OperatorDesc& prelu = model.operators[size_t(j)];
    if (prelu.code != uint16_t(OpCode::PRELU) || prelu.inputs[0] != conv.outputs[0]) continue;
    role[i] = Role::IMAGE_PRELU;
    role[size_t(j)] = Role::ABSORBED;
    imagePrelu[i] = j;
    unneeded[conv.outputs[0]] = true;
  }
  for (size_t i = 0; fusions.addPrelu && i < size_t(stepCount); ++i) {
    AddPreluFusion f;
    if (role[i] != Role::OWN || !fusesAddPrelu(s.kernelIsa_, model, i, readers, producer, lastReader, f) ||
        role[size_t(f.prelu)] != Role::OWN || (f.pad >= 0 && role[size_t(f.pad)] != Role::OWN) ||
        (f.pool >= 0 && role[size_t(f.pool)] != Role::OWN))
      continue;
    role[i] = Role::ADD_PRELU;
    role[size_t(f.prelu)] = Role::ABSORBED;
    addFusion[i] = f;
    unneeded[model.operators[i].outputs[0]] = true;
    for (int32_t absorbed : {f.pad, f.pool})
      if (absorbed >= 0) {
        role[size_t(absorbed)] = Role::ABSORBED;
        unneeded[model.operators[size_t(absorbed)].outputs[0]] = true;
      }
  }

  // Views share their source's storage: every tensor points at the tensor that owns its bytes.
  std::vector<uint32_t> root(tensorCount);
  for (uint32_t t = 0; t < tensorCount; ++t) root[t] = t;
  std::vector<int32_t> first(tensorCount, -1), last(tensorCount, -1);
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
    if (role[i] == Role::DEPTHWISE_POINTWISE) first[model.operators[i + 1].outputs[0]] = int32_t(i);
    if (role[i] == Role::ADD_PRELU) first[model.operators[size_t(addFusion[i].prelu)].outputs[0]] = int32_t(i);
    if (role[i] == Role::IMAGE_PRELU) first[model.operators[size_t(imagePrelu[i])].outputs[0]] = int32_t(i);
    if (role[i] == Role::ADD_PRELU)
      for (int32_t absorbed : {addFusion[i].pad, addFusion[i].pool})
        if (absorbed >= 0) {
          const uint32_t input = root[model.operators[size_t(absorbed)].inputs[0]];
          last[input] = std::max(last[input], int32_t(i));
        }
  }

  std::vector<BufferRequest> requests;
  std::vector<uint32_t> owners;
  for (uint32_t t = 0; t < tensorCount; ++t) {
    const TensorDesc& desc = model.tensors[t];
    if (root[t] != t || desc.kind == TensorKind::CONSTANT || last[t] < 0 || unneeded[t]) continue;
    requests.push_back({size_t(desc.elementCount) * 4 + XNN_EXTRA_BYTES, first[t], last[t]});
    owners.push_back(t);
  }
  MemoryPlan plan = planMemory(requests);
  s.arenaBytes_ = std::max<size_t>(plan.totalBytes, kBufferAlignment);
  s.arena_ = static_cast<float*>(std::aligned_alloc(kBufferAlignment, s.arenaBytes_));
  if (s.arena_ == nullptr) return nullptr;
  std::memset(s.arena_, 0, s.arenaBytes_);

  for (size_t r = 0; r < owners.size(); ++r) s.tensors_[owners[r]].bind(s.arena_ + plan.offsets[r] / sizeof(float));
  for (uint32_t t = 0; t < tensorCount; ++t) {
    const TensorDesc& desc = model.tensors[t];
    if (desc.kind == TensorKind::CONSTANT) s.tensors_[t].bind(s.weights_.get() + desc.dataOffset / sizeof(float));
  }
  for (uint32_t t = 0; t < tensorCount; ++t)
    if (root[t] != t) s.tensors_[t].bind(s.tensors_[root[t]].data());

  s.steps_.resize(size_t(stepCount));
  for (int32_t i = 0; i < stepCount; ++i) {
    const OperatorDesc& op = model.operators[size_t(i)];
    Step& step = s.steps_[size_t(i)];
    step.op = &op;
    step.threadpool = s.threadpool_;
    step.isa = s.kernelIsa_;
    for (uint32_t in : op.inputs) step.inputs.push_back(in == kAbsentTensor ? nullptr : &s.tensors_[in]);
    for (uint32_t out : op.outputs) step.outputs.push_back(&s.tensors_[out]);
  }
  for (int32_t i = 0; i < stepCount; ++i) {
    Step& step = s.steps_[size_t(i)];
    switch (role[size_t(i)]) {
      case Role::DEPTHWISE_POINTWISE:
        prepareFused(step, s.steps_[size_t(i) + 1]);
        break;
      case Role::ADD_PRELU: {
        const AddPreluFusion& f = addFusion[size_t(i)];
        prepareAddPrelu(step, s.steps_[size_t(f.prelu)], f.pad >= 0 ? &s.steps_[size_t(f.pad)] : nullptr,
                        f.pool >= 0 ? &s.steps_[size_t(f.pool)] : nullptr, f.shortcut);
        break;
      }
      case Role::IMAGE_PRELU: {
        const Step& prelu = s.steps_[size_t(imagePrelu[size_t(i)])];
        step.outputs = prelu.outputs;
        if (!prepareConv2d(step) || step.handKernel == nullptr) return nullptr;
        step.imagePointers.alpha = prelu.inputs[1]->data();
        step.fused = true;
        step.fusedName = "CONV_2D+PRELU";
        break;
      }
      case Role::ABSORBED:
        step.run = nullptr;
        break;
      case Role::OWN:
        if (!findOperatorKind(step.op->code)->prepare(step)) return nullptr;
        break;
    }
  }
  for (uint32_t t : model.inputs) s.inputs_[model.tensors[t].name] = &s.tensors_[t];
  for (uint32_t t : model.outputs) s.outputs_[model.tensors[t].name] = &s.tensors_[t];
  return session;
}

Session::~Session() {
  for (Step& step : steps_)
    if (step.xnn != nullptr) xnn_delete_operator(step.xnn);
  if (threadpool_ != nullptr) pthreadpool_destroy(threadpool_);
  std::free(arena_);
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
  for (Step& step : steps_)
    if (step.run != nullptr && !step.run(step)) return false;
  return true;
}

}  // namespace fl
