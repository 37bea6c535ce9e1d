// A model planned for running: every step prepared once (XNNPACK operators created and set up,
// weights rearranged for our kernels), activations placed in one arena, tensors reachable by name.
// Running allocates nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fusion_plan.h"
#include "kernel_isa.h"
#include "model_format.h"
#include "step.h"
#include "tensor.h"

namespace fl {

class Session {
 public:
  // Null if an operator cannot be created or memory cannot be had.
  static std::unique_ptr<Session> create(const ModelDescription& model, std::shared_ptr<float> weights,
                                         int32_t threadCount, Fusions fusions = Fusions::all());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False if an operator fails; the outputs are then undefined.
  bool run();
  // One operator at a time, for profiling: running steps 0..stepCount()-1 in order is run().
  size_t stepCount() const { return steps_.size(); }
  bool runStep(size_t index);
  // Operator name and output shape of a step, e.g. "CONV_2D 1x120x160x16".
  std::string describeStep(size_t index) const;

  const std::map<std::string, Tensor*>& inputs() const { return inputs_; }
  const std::map<std::string, Tensor*>& outputs() const { return outputs_; }
  size_t activationBytes() const { return arenaBytes_; }
  // Threads of the steps XNNPACK runs; 1 in a session that does not use it.
  int32_t threadCount() const { return threadCount_; }
  bool usesXnnpack() const { return xnnpack_; }
  // The instruction-set level of its hand kernels, taken from kernelIsa() when it was created.
  KernelIsa kernelIsa() const { return kernelIsa_; }
  // Steps run by a hand-written kernel rather than XNNPACK or plain C++ (none at level NONE).
  size_t handKernelSteps() const;

 private:
  Session() = default;
  // The steps of create(), after the fusions and the tensors' lifetimes are planned: the arena
  // placed and every tensor bound to its storage, then every step given its tensors and prepared.
  bool placeTensors(const ModelDescription& model, const std::vector<uint32_t>& root,
                    const std::vector<int32_t>& first, const std::vector<int32_t>& last,
                    const std::vector<bool>& unneeded);
  bool prepareSteps(const ModelDescription& model, const FusionPlan& plan);

  std::shared_ptr<float> weights_;
  std::vector<Tensor> tensors_;
  std::vector<Step> steps_;
  std::map<std::string, Tensor*> inputs_;
  std::map<std::string, Tensor*> outputs_;
  float* arena_ = nullptr;
  size_t arenaBytes_ = 0;
  pthreadpool* threadpool_ = nullptr;
  bool xnnpack_ = false;
  int32_t threadCount_ = 1;
  KernelIsa kernelIsa_ = KernelIsa::NONE;
};

// Whether sessions created from now on run on XNNPACK the steps that no hand kernel takes (the
// default in a build with XNNPACK) or on our own kernels (always, in a build without it). Like the
// level cap, meant to be set before a model is loaded, by one thread; tests and benchmarks compare.
void setXnnpackEnabled(bool enabled);
bool xnnpackEnabled();

#if FL_WITH_XNNPACK
// xnn_initialize once per process; false if XNNPACK cannot run on this machine.
bool initializeXnnpack();
#endif

}  // namespace fl
