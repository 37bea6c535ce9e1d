// The arithmetic of the three operators of the face-mesh network that XNNPACK does not have.
// Plain functions over float arrays, allocation-free, so that the executor (landmark_operators.cpp)
// and the tests call them alike.
#pragma once

#include <cstdint>
#include <vector>

namespace fl {

struct TransformMatrixOptions {
  int32_t leftRotationIdx = 0;
  int32_t rightRotationIdx = 0;
  float targetRotationRadians = 0.0f;
  std::vector<int32_t> subsetIdxs;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
};

// landmarks: landmarkCount x 3 floats (x, y, z); matrix: 16 floats, row-major 4x4, patch -> landmarks.
// Indices outside [0, landmarkCount) must have been rejected at load time.
void landmarksToTransformMatrix(const float* landmarks, int32_t landmarkCount,
                                const TransformMatrixOptions& options, float* matrix);

// data: height x width x channels (HWC); out: outHeight x outWidth x channels.
void transformTensorBilinear(const float* data, int32_t height, int32_t width, int32_t channels,
                             const float* matrix, int32_t outHeight, int32_t outWidth, float* out);

// landmarks and out: count x dims floats (dims 2 or 3; z copied through when dims is 3).
void transformLandmarks(const float* landmarks, int32_t count, int32_t dims, const float* matrix, float* out);

}  // namespace fl
