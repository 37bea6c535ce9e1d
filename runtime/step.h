// One operator of a session, ready to run: its tensors and the one kernel that runs it, prepared
// at load (its weight layout, shape and clamp, or its XNNPACK operator) so that running it
// allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel_isa.h"
#include "model_format.h"
#include "tensor.h"

// pthreadpool's pool, as its header names it (a build without XNNPACK has none).
struct pthreadpool;

namespace fl {

struct Step;
struct StepKernels;
using RunFunction = bool (*)(Step& step);

struct Step {
  const OperatorDesc* op = nullptr;
  std::vector<Tensor*> inputs;  // null for an absent optional input
  std::vector<Tensor*> outputs;
  pthreadpool* threadpool = nullptr;
  KernelIsa isa = KernelIsa::NONE;  // the session's level, fixed when it was created
  const StepKernels* kernels = nullptr;  // the ways its session runs each operator (step_kernels.h)
  // The kernel that runs the step, and what it made at load (its own type, known only to it).
  RunFunction run = nullptr;
  const char* handKernel = nullptr;  // the hand-written kernel that runs it, if any
  std::unique_ptr<void, void (*)(void*)> prepared{nullptr, nullptr};
  // A step that also does the steps after it (which then do nothing): a depthwise convolution and
  // the 1x1 convolution it feeds, or an ADD (with the PAD of its shortcut) and the PReLU after it.
  bool fused = false;
  const char* fusedName = nullptr;

  // Keeps what the kernel prepared for the step (replacing what an earlier kernel kept).
  template <typename State>
  State& keep(State state) {
    prepared = {new State(std::move(state)), [](void* p) { delete static_cast<State*>(p); }};
    return *static_cast<State*>(prepared.get());
  }
  // Keeps an object owned elsewhere (an XNNPACK operator), released by `release`.
  template <typename Object>
  void keepOwned(Object* object, void (*release)(void*)) {
    prepared = {object, release};
  }
  template <typename State>
  State& state() {
    return *static_cast<State*>(prepared.get());
  }
  template <typename State>
  const State& state() const {
    return *static_cast<const State*>(prepared.get());
  }
};

}  // namespace fl
