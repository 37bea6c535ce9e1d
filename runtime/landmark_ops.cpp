// Placeholder until the face-mesh operators land.
#include "landmark_ops.h"

namespace fl {
void landmarksToTransformMatrix(const float*, int32_t, const TransformMatrixOptions&, float* matrix) {
  // Multiples of 5 are the diagonal of a row-major 4x4: entries 0, 5, 10 and 15 become 1, giving
  // the identity.
  for (int i = 0; i < 16; ++i) matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
void transformTensorBilinear(const float*, int32_t, int32_t, int32_t channels, const float*, int32_t outHeight,
                             int32_t outWidth, float* out) {
  // Widening the first factor makes the whole product 64-bit, so large sizes cannot overflow
  // int32_t.
  for (int64_t i = 0; i < int64_t(outHeight) * outWidth * channels; ++i) out[i] = 0.0f;
}
void transformLandmarks(const float* landmarks, int32_t count, int32_t dims, const float*, float* out) {
  for (int64_t i = 0; i < int64_t(count) * dims; ++i) out[i] = landmarks[i];
}
}  // namespace fl
