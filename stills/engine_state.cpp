#include "engine_state.h"

#include "face_detector.h"
#include "face_landmarker.h"

namespace fl {

static_assert(kRecordContourCount == kContourCount && kRecordLeftBrowCount == kLeftBrowCount &&
                  kRecordRightBrowCount == kRightBrowCount && kRecordLeftEyeCount == kLeftEyeCount &&
                  kRecordRightEyeCount == kRightEyeCount && kRecordLeftEyeAreaCount == kLeftEyeAreaCount &&
                  kRecordRightEyeAreaCount == kRightEyeAreaCount && kRecordNoseCount == kNoseCount &&
                  kRecordLipsCount == kLipsCount,
              "the record's groups are the landmarker's");

namespace {
constexpr float kScoreThreshold = 0.7f;
constexpr float kIouThreshold = 0.3f;

// Constructed when the library is loaded; its destructor releases the engines at unload or exit.
EngineState processEngines;
}  // namespace

bool initialised = false;

EngineState& engineState() { return processEngines; }

EngineState::EngineState() = default;

EngineState::~EngineState() { releaseEngines(); }

void EngineState::initEngines(int32_t threadCount) {
  if (ready) return;
  // Only what is missing: an Init that failed half-way may be repeated without a second detector.
  if (!detector) detector = std::make_unique<FaceDetector>(threadCount, kScoreThreshold, kIouThreshold);
  if (!landmarker) landmarker = std::make_unique<FaceLandmarker>(threadCount);
  ready = true;
}

void EngineState::releaseEngines() {
  // Detector first, as created. Resetting makes a second release a no-op and keeps later frame
  // calls (from a host's own exit handlers) away from freed engines.
  ready = false;
  detector.reset();
  landmarker.reset();
}

bool EngineState::runnable() const {
  return ready && detector && landmarker && detector->runner.session != nullptr &&
         landmarker->runner.session != nullptr;
}

}  // namespace fl
