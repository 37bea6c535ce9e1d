// Network outputs -> face score and 478 points in crop pixels.
#include <cmath>
#include <cstring>

#include "face_landmarker.h"

namespace fl {

namespace {

// The smallest float counts the refinement reads: 1404, 160, 142 and 10 per iris. Longer outputs
// pass and their tail is ignored.
constexpr size_t kMeshValues = 3 * kMeshPointCount;
constexpr size_t kLipsValues = 2 * kLipsRefineCount;
constexpr size_t kEyeValues = 2 * kEyeRefineCount;
constexpr size_t kIrisValues = 2 * (kIrisPointCount / 2);

bool meetsContract(const NetworkOutputs& outputs) {
  return outputs.faceFlag.size() >= 1 && outputs.mesh.size() >= kMeshValues &&
         outputs.lips.size() >= kLipsValues && outputs.leftEye.size() >= kEyeValues &&
         outputs.rightEye.size() >= kEyeValues && outputs.leftIris.size() >= kIrisValues &&
         outputs.rightIris.size() >= kIrisValues;
}

// Summed one by one in table order, then scaled.
float meanDepth(const Point3* points, const std::array<int32_t, kIrisDepthCount>& table) {
  float sum = 0.0f;
  for (int32_t index : table) sum += points[index].z;
  // 0.0625 is 1 / 16, tied to kIrisDepthCount; a table of another length needs another factor.
  return sum * 0.0625f;
}

}  // namespace

// At -100 the exponential overflows to infinity and the quotient is 0; at 100 it is too small to
// change the 1 it is added to.
float sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

void clearLandmarks(Point3* points, float* score) {
  std::memset(points, 0, sizeof(Point3) * kLandmarkCount);
  *score = 0.0f;
}

int32_t FaceLandmarker::refineLandmarks(const NetworkOutputs& outputs, int32_t cropWidth, int32_t cropHeight,
                                        Point3* points, float* score) const {
  // Checked before anything is indexed, since the loops below read the vectors without bounds
  // checks.
  if (!meetsContract(outputs)) {
    clearLandmarks(points, score);
    return kLandmarksShortOutput;
  }
  // Each axis has its own scale because the crop was stretched to a square. Depth has no image
  // axis and takes the larger one: a 384 x 288 crop gives sx = 2, sy = 1.5 and sz = 2, so (96, 96,
  // 10) becomes (192, 144, 20).
  const float sx = static_cast<float>(cropWidth) / 192.0f;
  const float sy = static_cast<float>(cropHeight) / 192.0f;
  const float sz = sy > sx ? sy : sx;

  *score = sigmoid(outputs.faceFlag[0]);

  const float* mesh = outputs.mesh.data();
  for (int32_t i = 0; i < kMeshPointCount; ++i) {
    points[i] = {sx * mesh[3 * i], sy * mesh[3 * i + 1], sz * mesh[3 * i + 2]};
  }
  // Taken before the refinement; it moves only x and y, so the order does not matter.
  const float leftDepth = meanDepth(points, leftIrisDepthIndices);
  const float rightDepth = meanDepth(points, rightIrisDepthIndices);

  const float* lips = outputs.lips.data();
  for (int32_t k = 0; k < kLipsRefineCount; ++k) {
    // Table entries index points unchecked, so a changed table must stay within 0 to 477.
    Point3& p = points[lipsRefineIndices[k]];
    p.x = sx * lips[2 * k];
    p.y = sy * lips[2 * k + 1];
  }
  const float* leftEye = outputs.leftEye.data();
  const float* rightEye = outputs.rightEye.data();
  for (int32_t k = 0; k < kEyeRefineCount; ++k) {
    Point3& left = points[leftEyeRefineIndices[k]];
    left.x = sx * leftEye[2 * k];
    left.y = sy * leftEye[2 * k + 1];
    Point3& right = points[rightEyeRefineIndices[k]];
    right.x = sx * rightEye[2 * k];
    right.y = sy * rightEye[2 * k + 1];
  }
  const float* leftIris = outputs.leftIris.data();
  const float* rightIris = outputs.rightIris.data();
  constexpr int32_t kPerEye = kIrisPointCount / 2;
  for (int32_t k = 0; k < kPerEye; ++k) {
    // The mesh loop stops at point 467, so these rows are written whole, depth included. With the
    // starting tables k = 0 fills 468 from the left iris and 473 from the right.
    points[irisIndices[k]] = {sx * leftIris[2 * k], sy * leftIris[2 * k + 1], leftDepth};
    points[irisIndices[kPerEye + k]] = {sx * rightIris[2 * k], sy * rightIris[2 * k + 1], rightDepth};
  }
  return kLandmarksDone;
}

}  // namespace fl
