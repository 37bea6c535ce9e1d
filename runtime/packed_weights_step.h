// A step whose kernel reads its input, the weights laid out for that kernel once at load, and the
// layer's shape: the dense, the narrow and the general convolutions.
#pragma once

#include <vector>

#include "step.h"

namespace fl {

template <typename Kernel, typename Shape>
struct PackedWeightsStep {
  Kernel kernel;
  std::vector<float> weights;
  Shape shape;

  static bool run(Step& step) {
    const PackedWeightsStep& s = step.state<PackedWeightsStep>();
    s.kernel(step.inputs[0]->data(), s.weights.data(), s.shape, step.outputs[0]->data());
    return true;
  }
};

}  // namespace fl
