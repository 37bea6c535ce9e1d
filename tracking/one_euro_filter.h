// One Euro filter (Casiez, Roussel, Vogel, CHI 2012): a low-pass filter whose cutoff rises with
// the speed of the value, so that a still value stands still and a moving one does not lag.
#pragma once

#include "tracker_settings.h"

namespace fl {

struct OneEuroState {
  float value = 0.0f;       // the latest filtered value
  float derivative = 0.0f;  // the filtered speed, in value units per second divided by the scale
  bool primed = false;      // a speed has been measured since the start
};

// Starts the filter at `value`.
void oneEuroStart(OneEuroState& state, float value);

// Filters `value`, taken `elapsed` seconds (> 0) after the previous one. The speed is divided by
// `scale` before it raises the cutoff, so that the same parameters fit faces near and far.
float oneEuroStep(OneEuroState& state, float value, float elapsed, float scale, const OneEuroParameters& parameters);

}  // namespace fl
