// The arithmetic of the face-mesh network's own operators: the crop matrix from its first mesh, the
// bilinear patch read through that matrix, and the mapping of patch-space landmarks back into the input.
#include "landmark_transforms.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fl {

void landmarksToTransformMatrix(const float* landmarks, int32_t landmarkCount,
                                const TransformMatrixOptions& options, float* matrix) {
  (void)landmarkCount;  // the indices were checked against it when the model was loaded
  const float* left = landmarks + 3 * int64_t(options.leftRotationIdx);
  const float* right = landmarks + 3 * int64_t(options.rightRotationIdx);
  // The rotation that turns the left->right direction onto the target angle.
  const float rotation = options.targetRotationRadians - std::atan2(right[1] - left[1], right[0] - left[0]);
  const float c = std::cos(rotation);
  const float s = std::sin(rotation);

  // Bounds of the subset in the upright frame. Pairing the list has no effect: every entry counts.
  float minX = std::numeric_limits<float>::infinity(), maxX = -minX;
  float minY = minX, maxY = -minX;
  for (int32_t index : options.subsetIdxs) {
    const float* p = landmarks + 3 * int64_t(index);
    const float qx = c * p[0] - s * p[1];
    const float qy = s * p[0] + c * p[1];
    minX = std::min(minX, qx);
    maxX = std::max(maxX, qx);
    minY = std::min(minY, qy);
    maxY = std::max(maxY, qy);
  }
  if (options.subsetIdxs.empty()) minX = maxX = minY = maxY = 0.0f;

  const float width = maxX - minX, height = maxY - minY;
  const float midX = 0.5f * (maxX + minX), midY = 0.5f * (maxY + minY);
  // Back into the landmarks' frame: rotation by -rotation.
  const float centreX = c * midX + s * midY;
  const float centreY = -s * midX + c * midY;
  const float outW = float(options.outputWidth), outH = float(options.outputHeight);
  const float scaleX = options.scaleX * width / outW;
  const float scaleY = options.scaleY * height / outH;

  const float a00 = c * scaleX, a01 = s * scaleY;
  const float a10 = -s * scaleX, a11 = c * scaleY;
  const float values[16] = {
      a00,  a01,  0.0f, centreX - (a00 * 0.5f * outW + a01 * 0.5f * outH),
      a10,  a11,  0.0f, centreY - (a10 * 0.5f * outW + a11 * 0.5f * outH),
      0.0f, 0.0f, 1.0f, 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  };
  std::copy(values, values + 16, matrix);
}

void transformTensorBilinear(const float* data, int32_t height, int32_t width, int32_t channels,
                             const float* matrix, int32_t outHeight, int32_t outWidth, float* out) {
  const float maxX = float(width - 1), maxY = float(height - 1);
  const int64_t rowStride = int64_t(width) * channels;
  for (int32_t v = 0; v < outHeight; ++v) {
    for (int32_t u = 0; u < outWidth; ++u, out += channels) {
      // Pixel centres map to pixel centres.
      const float pu = float(u) + 0.5f, pv = float(v) + 0.5f;
      const float sx = matrix[0] * pu + matrix[1] * pv + matrix[3] - 0.5f;
      const float sy = matrix[4] * pu + matrix[5] * pv + matrix[7] - 0.5f;
      // Written so that NaN fails too: nothing below may convert a non-finite value to int.
      if (!(sx >= 0.0f && sx <= maxX && sy >= 0.0f && sy <= maxY)) {
        std::fill(out, out + channels, 0.0f);
        continue;
      }
      const int32_t x0 = int32_t(std::floor(sx)), y0 = int32_t(std::floor(sy));
      // Past 2^24 the float bound itself can round up beyond the last pixel.
      if (x0 >= width || y0 >= height) {
        std::fill(out, out + channels, 0.0f);
        continue;
      }
      const float fx = sx - float(x0), fy = sy - float(y0);
      const bool hasRight = x0 + 1 < width, hasBelow = y0 + 1 < height;
      const float* p00 = data + y0 * rowStride + int64_t(x0) * channels;
      if (hasRight && hasBelow) {
        const float* p10 = p00 + rowStride;
        for (int32_t k = 0; k < channels; ++k)
          out[k] = (1.0f - fy) * ((1.0f - fx) * p00[k] + fx * p00[k + channels]) +
                   fy * ((1.0f - fx) * p10[k] + fx * p10[k + channels]);
        continue;
      }
      // Only on the last row or column can a corner lie outside; it reads as zero.
      const float* p01 = hasRight ? p00 + channels : nullptr;
      const float* p10 = hasBelow ? p00 + rowStride : nullptr;
      for (int32_t k = 0; k < channels; ++k) {
        float value = (1.0f - fy) * (1.0f - fx) * p00[k];
        if (p01) value += (1.0f - fy) * fx * p01[k];
        if (p10) value += fy * (1.0f - fx) * p10[k];
        out[k] = value;
      }
    }
  }
}

void transformLandmarks(const float* landmarks, int32_t count, int32_t dims, const float* matrix, float* out) {
  if (dims < 2) return;
  for (int32_t i = 0; i < count; ++i, landmarks += dims, out += dims) {
    const float x = landmarks[0], y = landmarks[1];
    // z enters as 0, so the matrix's z column plays no part; z itself is passed through.
    for (int32_t k = 2; k < dims; ++k) out[k] = landmarks[k];
    out[0] = matrix[0] * x + matrix[1] * y + matrix[3];
    out[1] = matrix[4] * x + matrix[5] * y + matrix[7];
  }
}

}  // namespace fl
