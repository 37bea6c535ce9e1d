#include "one_euro_filter.h"

#include <cmath>

namespace fl {

namespace {
// Weight of the new value for a first-order low-pass at `cutoff` Hz over `elapsed` seconds.
float smoothingFactor(float cutoff, float elapsed) {
  const float tau = 1.0f / (2.0f * static_cast<float>(M_PI) * cutoff);
  // At 1 Hz and 1/30 s, tau is about 0.159 and the weight about 0.17.
  return 1.0f / (1.0f + tau / elapsed);
}
}  // namespace

void oneEuroStart(OneEuroState& state, float value) {
  state.value = value;
  state.derivative = 0.0f;
  state.primed = false;
}

float oneEuroStep(OneEuroState& state, float value, float elapsed, float scale, const OneEuroParameters& parameters) {
  const float speed = (value - state.value) / (scale * elapsed);
  const float derivativeWeight = smoothingFactor(parameters.derivativeCutoff, elapsed);
  // The first step has no speed to smooth against: it takes the speed as measured, so that a face
  // already moving when it is found is not held back as if it stood still.
  state.derivative = state.primed ? state.derivative + derivativeWeight * (speed - state.derivative) : speed;
  state.primed = true;
  const float cutoff = parameters.minCutoff + parameters.beta * std::fabs(state.derivative);
  const float weight = smoothingFactor(cutoff, elapsed);
  state.value += weight * (value - state.value);
  return state.value;
}

}  // namespace fl
