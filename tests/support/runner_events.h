// Counts the loads and teardowns of every runner while it is alive.
#pragma once

#include "model_runner.h"

namespace fltest {

class RunnerEvents {
 public:
  RunnerEvents() {
    fl::ModelRunner::observer.loaded = [](const fl::ModelRunner&, void* self) {
      ++static_cast<RunnerEvents*>(self)->loaded;
    };
    fl::ModelRunner::observer.tornDown = [](const fl::ModelRunner&, void* self) {
      ++static_cast<RunnerEvents*>(self)->tornDown;
    };
    fl::ModelRunner::observer.context = this;
  }
  ~RunnerEvents() { fl::ModelRunner::observer = {}; }
  RunnerEvents(const RunnerEvents&) = delete;
  RunnerEvents& operator=(const RunnerEvents&) = delete;

  int loaded = 0;
  int tornDown = 0;
};

}  // namespace fltest
