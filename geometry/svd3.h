// Singular value decomposition of a 3x3 matrix, A = U diag(s) V^T, by one-sided Jacobi rotations:
// small, allocation-free and accurate for the near-singular matrices a flat point set gives.
#pragma once

namespace fl {

struct Svd3 {
  double u[3][3];  // orthonormal columns
  double s[3];     // descending, >= 0
  double v[3][3];  // orthonormal columns
};

void svd3(const double a[3][3], Svd3& out);

double determinant3(const double m[3][3]);

}  // namespace fl
