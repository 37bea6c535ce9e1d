// Extra exports of the test-only copy of the library: which runners load and tear down, and when.
#include <cstdint>

#include "engine_state.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "model_runner.h"

namespace {
using RunnerEvent = void (*)(int32_t kind, const void* runner, void* context);
RunnerEvent hostEvent = nullptr;
void* hostContext = nullptr;

void loaded(const fl::ModelRunner& runner, void*) {
  if (hostEvent != nullptr) hostEvent(0, &runner, hostContext);
}
void tornDown(const fl::ModelRunner& runner, void*) {
  if (hostEvent != nullptr) hostEvent(1, &runner, hostContext);
}
}  // namespace

extern "C" {

// kind 0: a runner loaded its network; kind 1: a runner was torn down.
__attribute__((visibility("default"))) void flObserveRunners(RunnerEvent event, void* context) {
  hostEvent = event;
  hostContext = context;
  fl::ModelRunner::observer.loaded = loaded;
  fl::ModelRunner::observer.tornDown = tornDown;
  fl::ModelRunner::observer.context = nullptr;
}

// The runners of the process's engines, null before Init.
__attribute__((visibility("default"))) void flEngineRunners(const void** detectorRunner,
                                                            const void** landmarkerRunner) {
  fl::EngineState& state = fl::engineState();
  *detectorRunner = state.detector ? &state.detector->runner : nullptr;
  *landmarkerRunner = state.landmarker ? &state.landmarker->runner : nullptr;
}

// The creation arguments the engines were given, and the thread count each runner runs with.
__attribute__((visibility("default"))) void flEngineSettings(float* scoreThreshold, float* iouThreshold,
                                                             int32_t* detectorThreads,
                                                             int32_t* landmarkerThreads) {
  fl::EngineState& state = fl::engineState();
  *scoreThreshold = state.detector ? state.detector->scoreThreshold : -1.0f;
  *iouThreshold = state.detector ? state.detector->iouThreshold : -1.0f;
  *detectorThreads = state.detector ? state.detector->runner.threadCount : -1;
  *landmarkerThreads = state.landmarker ? state.landmarker->runner.threadCount : -1;
}

}  // extern "C"
