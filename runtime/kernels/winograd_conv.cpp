// The Winograd F(2x2, 3x3) kernel, compiled once per instruction-set level (CMakeLists.txt defines
// FL_KERNEL_NAMESPACE, the vector width and the compiler flags). 16 channels in (or 8 at AVX2) and 16 out.
// Only plain C++ here: anything inline from a library header would be compiled with these flags too.
#include "vector_ops.h"
#include "winograd_conv.h"

namespace fl {
namespace FL_KERNEL_NAMESPACE {
namespace {

constexpr int CO = 16;        // output channels
constexpr int NV = CO / W;    // output vectors per pixel


// v = B^T g B per channel for the 4 x 4 inputs of the block whose first output is (y0, x0), with
// B^T = [1 0 -1 0; 0 1 1 0; 0 -1 1 0; 0 1 0 -1]: first along each row (into r), then down each
// column. Pixels outside the map count as zero. Not inlined, so that the products below read v as
// the broadcasts from memory they are rather than as lanes pulled out of registers.
template <int CIN>
__attribute__((noinline)) void transformInput(const float* x, const WinogradShape& s, int y0, int x0, float* v) {
  static_assert(CIN % W == 0, "channels must fill the vectors");
  const int d = s.dilation;
  const int iy0 = y0 - s.padTop, ix0 = x0 - s.padLeft;
  bool rowInside[4], colInside[4];
  for (int i = 0; i < 4; ++i) {
    rowInside[i] = iy0 + d * i >= 0 && iy0 + d * i < s.height;
    colInside[i] = ix0 + d * i >= 0 && ix0 + d * i < s.width;
  }
  const Vec zero = {};
#pragma GCC unroll 1
  for (int c = 0; c < CIN; c += W) {
    Vec r[4][4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      Vec g[4];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
        g[j] = rowInside[i] && colInside[j] ? load(x + (int64_t(iy0 + d * i) * s.width + ix0 + d * j) * CIN + c)
                                            : zero;
      r[i][0] = g[0] - g[2];
      r[i][1] = g[1] + g[2];
      r[i][2] = g[2] - g[1];
      r[i][3] = g[1] - g[3];
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      store(v + (0 + j) * CIN + c, r[0][j] - r[2][j]);
      store(v + (4 + j) * CIN + c, r[1][j] + r[2][j]);
      store(v + (8 + j) * CIN + c, r[2][j] - r[1][j]);
      store(v + (12 + j) * CIN + c, r[1][j] - r[3][j]);
    }
  }
}

// The products for T blocks of one row (columns x0[t]), v[t] from transformInput: m = the 16
// points' sums over the input channels, each in the order of the channels; then y = A^T m A,
// A^T = [1 1 1 0; 0 1 -1 -1], accumulated row by row of m, plus the bias, clamped, for the
// outputs inside the map. The blocks share each weight vector they load, the output vectors
// each broadcast; T * NV * 4 chains of multiply-adds run side by side.
template <int CIN, int T>
__attribute__((noinline)) void multiply(const float* const* v, const float* u, const WinogradShape& s, int y0,
                                        const int* x0, float* y) {
  const int d = s.dilation;
  Vec y00[T][NV], y01[T][NV], y10[T][NV], y11[T][NV];
  // Row by row, not unrolled: unrolled, the compiler hoists the weight loads of all rows ahead
  // of their use, more than there are registers.
#pragma GCC unroll 1
  for (int i = 0; i < 4; ++i) {
    const float* ur = u + 4 * i * CIN * CO;
    Vec m[T][NV][4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 4
      for (int t = 0; t < T; ++t) {
        const Vec a = splat(v[t][(4 * i + j) * CIN]);
#pragma GCC unroll 4
        for (int n = 0; n < NV; ++n) m[t][n][j] = a * load(ur + j * CIN * CO + W * n);
      }
#pragma GCC unroll 4
    for (int c = 1; c < CIN; ++c)
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        Vec wc[NV];
#pragma GCC unroll 4
        for (int n = 0; n < NV; ++n) wc[n] = load(ur + (j * CIN + c) * CO + W * n);
#pragma GCC unroll 4
        for (int t = 0; t < T; ++t) {
          const Vec a = splat(v[t][(4 * i + j) * CIN + c]);
#pragma GCC unroll 4
          for (int n = 0; n < NV; ++n) m[t][n][j] += a * wc[n];
        }
      }
#pragma GCC unroll 4
    for (int t = 0; t < T; ++t)
#pragma GCC unroll 4
      for (int n = 0; n < NV; ++n) {
        const Vec z0 = m[t][n][0] + m[t][n][1] + m[t][n][2], z1 = m[t][n][1] - m[t][n][2] - m[t][n][3];
        if (i == 0) {
          y00[t][n] = z0;
          y01[t][n] = z1;
        } else if (i == 1) {
          y00[t][n] += z0;
          y01[t][n] += z1;
          y10[t][n] = z0;
          y11[t][n] = z1;
        } else if (i == 2) {
          y00[t][n] += z0;
          y01[t][n] += z1;
          y10[t][n] -= z0;
          y11[t][n] -= z1;
        } else {
          y10[t][n] -= z0;
          y11[t][n] -= z1;
        }
      }
  }
  const float* bias = u + 16 * CIN * CO;
  const Vec lo = splat(s.outMin), hi = splat(s.outMax);
  const bool below = y0 + d < s.outHeight;
  const int64_t across = int64_t(d) * CO, down = int64_t(d) * s.outWidth * CO;
#pragma GCC unroll 4
  for (int t = 0; t < T; ++t) {
    float* out = y + (int64_t(y0) * s.outWidth + x0[t]) * CO;
    const bool right = x0[t] + d < s.outWidth;
#pragma GCC unroll 4
    for (int n = 0; n < NV; ++n) {
      const Vec b = load(bias + W * n);
      store(out + W * n, clamp(y00[t][n] + b, lo, hi));
      if (right) store(out + across + W * n, clamp(y01[t][n] + b, lo, hi));
      if (below) store(out + down + W * n, clamp(y10[t][n] + b, lo, hi));
      if (right && below) store(out + down + across + W * n, clamp(y11[t][n] + b, lo, hi));
    }
  }
}

template <int CIN>
void convolve(const float* x, const float* u, const WinogradShape& s, float* y) {
  // Blocks start at the rows and columns whose position within each run of 2d is below d. They go
  // in batches along the row: all of a batch's inputs transformed, then all its products, so that
  // the products do not wait for the transform's stores of the block just before.
  constexpr int kBatch = 8;
  const int d = s.dilation;
  alignas(64) float v[kBatch][16 * CIN];
  int columns[kBatch];
  const float* blocks[kBatch];
  for (int k = 0; k < kBatch; ++k) blocks[k] = v[k];
  // Two blocks at a time where the registers hold both blocks' sums.
  constexpr int kPair = kRegisters >= 32 ? 2 : 1;
  for (int y0 = 0; y0 < s.outHeight; ++y0) {
    if (y0 % (2 * d) >= d) continue;
    int count = 0;
    for (int x0 = 0; x0 <= s.outWidth; ++x0) {
      if (count == kBatch || (x0 == s.outWidth && count > 0)) {
        int k = 0;
        for (; k + kPair <= count; k += kPair) multiply<CIN, kPair>(blocks + k, u, s, y0, columns + k, y);
        for (; k < count; ++k) multiply<CIN, 1>(blocks + k, u, s, y0, columns + k, y);
        count = 0;
      }
      if (x0 == s.outWidth || x0 % (2 * d) >= d) continue;
      transformInput<CIN>(x, s, y0, x0, v[count]);
      columns[count++] = x0;
    }
  }
}

}  // namespace

bool winogradConv(const float* x, const float* u, const WinogradShape& s, float* y) {
  if (s.outChannels != CO) return false;
  if (s.channels == 16) return convolve<16>(x, u, s, y), true;
#if FL_VECTOR_FLOATS == 8
  if (s.channels == 8) return convolve<8>(x, u, s, y), true;  // one vector of inputs, at AVX2 only
#elif FL_VECTOR_FLOATS == 4
  if (s.channels == 8) return convolve<8>(x, u, s, y), true;  // and at the portable level
  if (s.channels == 12) return convolve<12>(x, u, s, y), true;
#endif
  return false;
}

}  // namespace FL_KERNEL_NAMESPACE
}  // namespace fl
