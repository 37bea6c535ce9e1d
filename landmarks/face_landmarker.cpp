#include "face_landmarker.h"

#include "embedded_models.h"

namespace fl {

FaceLandmarker::FaceLandmarker(int32_t threadCount) : threadCount(threadCount) {
  // A rejected model leaves the runner empty; infer then reports kLandmarksNoNetwork.
  runner.load(landmarkModel, landmarkModelSize, forwardType, this->threadCount, runnerMode);
}

// The runner tears its network down itself, once.
FaceLandmarker::~FaceLandmarker() = default;

}  // namespace fl
