#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <xnnpack.h>

#include "memory_plan.h"
#include "operator_table.h"

namespace fl {

bool initializeXnnpack() {
  static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
  return initialized;
}

std::unique_ptr<Session> Session::create(const ModelDescription& model, std::shared_ptr<float> weights,
                                         int32_t threadCount) {
  if (!initializeXnnpack()) return nullptr;
  std::unique_ptr<Session> session(new Session());
  Session& s = *session;
  s.weights_ = std::move(weights);
  s.threadCount_ = std::max<int32_t>(1, threadCount);
  if (s.threadCount_ > 1) {
    s.threadpool_ = pthreadpool_create(size_t(s.threadCount_));
    if (s.threadpool_ == nullptr) return nullptr;
  }

  const size_t tensorCount = model.tensors.size();
  const int32_t stepCount = int32_t(model.operators.size());
  s.tensors_.reserve(tensorCount);
  for (const TensorDesc& desc : model.tensors) s.tensors_.emplace_back(desc);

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

  std::vector<BufferRequest> requests;
  std::vector<uint32_t> owners;
  for (uint32_t t = 0; t < tensorCount; ++t) {
    const TensorDesc& desc = model.tensors[t];
    if (root[t] != t || desc.kind == TensorKind::CONSTANT || last[t] < 0) continue;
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
    for (uint32_t in : op.inputs) step.inputs.push_back(in == kAbsentTensor ? nullptr : &s.tensors_[in]);
    for (uint32_t out : op.outputs) step.outputs.push_back(&s.tensors_[out]);
    if (!findOperatorKind(op.code)->prepare(step)) return nullptr;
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

bool Session::run() {
  for (Step& step : steps_)
    if (step.run != nullptr && !step.run(step)) return false;
  return true;
}

}  // namespace fl
