// The bilinear sampling kernel, compiled once per instruction-set level (see CMakeLists.txt).
#include "bilinear_sample.h"
#include "vector_ops.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {

void bilinearSample(const float* data, int32_t height, int32_t width, int32_t channels, const float* matrix,
                    int32_t outHeight, int32_t outWidth, float* out) {
  const float maxX = float(width - 1), maxY = float(height - 1);
  const int64_t C = channels, rowStride = int64_t(width) * C;
  const Vec zero = splat(0.0f);
  for (int32_t v = 0; v < outHeight; ++v) {
    for (int32_t u = 0; u < outWidth; ++u, out += C) {
      const float pu = float(u) + 0.5f, pv = float(v) + 0.5f;
      const float sx = matrix[0] * pu + matrix[1] * pv + matrix[3] - 0.5f;
      const float sy = matrix[4] * pu + matrix[5] * pv + matrix[7] - 0.5f;
      // Written so that NaN fails too: nothing below may convert a non-finite value to int.
      if (!(sx >= 0.0f && sx <= maxX && sy >= 0.0f && sy <= maxY)) {
        for (int64_t k = 0; k < C; k += W) store(out + k, zero);
        continue;
      }
      // Non-negative here, so truncation is the floor.
      const int32_t x0 = int32_t(sx), y0 = int32_t(sy);
      if (x0 >= width || y0 >= height) {
        for (int64_t k = 0; k < C; k += W) store(out + k, zero);
        continue;
      }
      const float fx = sx - float(x0), fy = sy - float(y0);
      const Vec wx = splat(fx), wx0 = splat(1.0f - fx), wy = splat(fy), wy0 = splat(1.0f - fy);
      const float* p00 = data + y0 * rowStride + int64_t(x0) * C;
      // Only on the last row or column can a corner lie outside; it reads as zero.
      const bool hasRight = x0 + 1 < width, hasBelow = y0 + 1 < height;
      const int64_t right = hasRight ? C : 0, below = hasBelow ? rowStride : 0;
      const Vec keepRight = splat(hasRight ? 1.0f : 0.0f), keepBelow = splat(hasBelow ? 1.0f : 0.0f);
      for (int64_t k = 0; k < C; k += W) {
        const Vec top = wx0 * load(p00 + k) + wx * (keepRight * load(p00 + right + k));
        const Vec bottom = keepBelow * (wx0 * load(p00 + below + k) + wx * (keepRight * load(p00 + below + right + k)));
        store(out + k, wy0 * top + wy * bottom);
      }
    }
  }
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
