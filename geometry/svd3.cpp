#include "svd3.h"

#include <cmath>
#include <utility>

namespace fl {

double determinant3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

namespace {

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A unit vector orthogonal to the unit vector a.
void orthogonal(const double a[3], double out[3]) {
  // Cross with the axis least aligned with a, so the result is never tiny.
  int axis = 0;
  if (std::fabs(a[1]) < std::fabs(a[axis])) axis = 1;
  if (std::fabs(a[2]) < std::fabs(a[axis])) axis = 2;
  double e[3] = {0.0, 0.0, 0.0};
  e[axis] = 1.0;
  cross(a, e, out);
  const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  for (int i = 0; i < 3; ++i) out[i] /= n;
}

}  // namespace

void svd3(const double a[3][3], Svd3& out) {
  // Work on the columns of W = A V; rotations from the right make them orthogonal, then
  // their lengths are the singular values and their directions U.
  double w[3][3], v[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      w[i][j] = a[i][j];
      v[i][j] = i == j ? 1.0 : 0.0;
    }
  }
  constexpr int kMaxSweeps = 40;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool rotated = false;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        double alpha = 0.0, beta = 0.0, gamma = 0.0;
        for (int i = 0; i < 3; ++i) {
          alpha += w[i][p] * w[i][p];
          beta += w[i][q] * w[i][q];
          gamma += w[i][p] * w[i][q];
        }
        if (gamma == 0.0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta)) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double c = 1.0 / std::sqrt(1.0 + t * t);
        const double s = c * t;
        for (int i = 0; i < 3; ++i) {
          const double wp = w[i][p], wq = w[i][q];
          w[i][p] = c * wp - s * wq;
          w[i][q] = s * wp + c * wq;
          const double vp = v[i][p], vq = v[i][q];
          v[i][p] = c * vp - s * vq;
          v[i][q] = s * vp + c * vq;
        }
      }
    }
    if (!rotated) break;
  }
  double norms[3];
  for (int j = 0; j < 3; ++j) norms[j] = std::sqrt(w[0][j] * w[0][j] + w[1][j] * w[1][j] + w[2][j] * w[2][j]);
  int order[3] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      if (norms[order[j]] > norms[order[i]]) std::swap(order[i], order[j]);
    }
  }
  const double largest = norms[order[0]];
  // Below this a column's direction is noise; U is completed from the columns before it.
  const double negligible = largest * 1e-12;
  double ucol[3][3];
  for (int k = 0; k < 3; ++k) {
    const int j = order[k];
    out.s[k] = norms[j];
    for (int i = 0; i < 3; ++i) out.v[i][k] = v[i][j];
    if (norms[j] > negligible && norms[j] > 0.0) {
      for (int i = 0; i < 3; ++i) ucol[k][i] = w[i][j] / norms[j];
    } else if (k == 0) {
      ucol[0][0] = 1.0, ucol[0][1] = 0.0, ucol[0][2] = 0.0;
    } else if (k == 1) {
      orthogonal(ucol[0], ucol[1]);
    } else {
      cross(ucol[0], ucol[1], ucol[2]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) out.u[i][k] = ucol[k][i];
  }
}

}  // namespace fl
