// The weighted fit and its SVD on synthetic data: the canonical face moved by known rotations,
// scales and translations comes back exactly, with noise close by, and a mirror image is refused.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_face_model.h"
#include "head_angles.h"
#include "posed_face.h"
#include "similarity_fit.h"
#include "svd3.h"

namespace {

using fltest::fromAngles;
using fltest::Rotation;

// Each matrix is checked three ways: U S V^T gives it back, U and V have orthonormal columns, and
// the singular values come in descending order with none negative. Zero and rank-deficient
// matrices are held to the same orthonormality, so the columns that the input leaves undetermined
// must still be filled in.
TEST(Svd3, FactorsEveryKindOfMatrix) {
  // The fixed seed makes a failing random case come back on the next run.
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  std::vector<Rotation> cases = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},         // repeated singular values
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},         // nothing
      {{{2, 0, 0}, {0, -3, 0}, {0, 0, 1e-14}}},    // a negative entry, one direction negligible
      {{{1, 2, 3}, {2, 4, 6}, {-1, -2, -3}}},      // rank 1
      {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},         // rank 2
      {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},        // a reflection
      {{{1e-6, 3e-7, 0}, {0, 2e-6, 1e-7}, {5e-8, 0, 1e-6}}},
  };
  for (int n = 0; n < 50; ++n) {
    Rotation m;
    for (auto& row : m.m) {
      for (double& e : row) e = normal(random);
    }
    cases.push_back(m);
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& a = cases[c].m;
    fl::Svd3 svd;
    fl::svd3(a, svd);
    // The largest absolute entry, so that the reconstruction tolerance follows the scale of the
    // matrix.
    double size = 0.0;
    for (auto& row : a) {
      for (double e : row) size = std::fmax(size, std::fabs(e));
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double back = 0.0, uu = 0.0, vv = 0.0;
        for (int k = 0; k < 3; ++k) {
          // V is stored untransposed, hence v[j][k]; uu and vv are dot products of columns i and
          // j.
          back += svd.u[i][k] * svd.s[k] * svd.v[j][k];
          uu += svd.u[k][i] * svd.u[k][j];
          vv += svd.v[k][i] * svd.v[k][j];
        }
        // A largest entry of 3 allows 3e-12. The 1e-300 terms keep the tolerance above zero for
        // the zero matrix.
        EXPECT_NEAR(back, a[i][j], 1e-12 * (size + 1e-300) + 1e-300) << "case " << c;
        EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-12) << "case " << c;
        EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-12) << "case " << c;
      }
    }
    EXPECT_GE(svd.s[0], svd.s[1]);
    EXPECT_GE(svd.s[1], svd.s[2]);
    // With the order above, this bounds all three values. The sign of an entry like -3 or of the
    // reflection must therefore go into U or V.
    EXPECT_GE(svd.s[2], 0.0);
  }
}

struct Canonical {
  std::vector<double> points;  // 468 x 3
  std::vector<double> weights;
};

// Stays empty when there is no embedded model, so callers assert on points before they fit.
Canonical canonical() {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  Canonical c;
  if (model == nullptr) return c;
  for (int i = 0; i < fl::kCanonicalVertexCount; ++i) {
    for (int k = 0; k < 3; ++k) c.points.push_back(model->vertices[i][k]);
    c.weights.push_back(model->weights[i]);
  }
  return c;
}

// Computes s R p + t for each x, y, z triple.
std::vector<double> moved(const std::vector<double>& points, const Rotation& r, double s, const double t[3]) {
  std::vector<double> out(points.size());
  for (size_t i = 0; i < points.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      out[i + k] = s * (r.m[k][0] * points[i] + r.m[k][1] * points[i + 1] + r.m[k][2] * points[i + 2]) + t[k];
    }
  }
  return out;
}

// The point count is fixed, so both vectors must hold 468 triples; the casts view the flat storage
// as rows of three.
fl::FitStatus fit(const Canonical& c, const std::vector<double>& target, fl::SimilarityTransform& out) {
  return fl::fitSimilarity(reinterpret_cast<const double(*)[3]>(c.points.data()),
                           reinterpret_cast<const double(*)[3]>(target.data()), c.weights.data(),
                           fl::kCanonicalVertexCount, out);
}

struct Motion {
  double yaw, pitch, roll, scale, t[3];
};

// Yaw stays inside ±90 degrees because yaw, pitch, roll and 180 - yaw, pitch + 180, roll + 180
// describe the same rotation, and the angles are compared without wrapping.
const Motion kMotions[] = {
    {0, 0, 0, 1, {0, 0, 0}},
    {30, -10, 5, 1.02, {3, -2, -45}},
    {-75, 40, -170, 0.02, {0.1, 0.05, -1}},   // the first pass's scale: centimetres to the near plane
    {85, -150, 90, 250, {1e3, -2e3, -9e3}},
    {10, 89, 0, 1, {0, 0, -60}},              // pitched nearly straight up
};

TEST(SimilarityFit, RecoversKnownMotions) {
  const Canonical c = canonical();
  ASSERT_FALSE(c.points.empty());
  for (const Motion& m : kMotions) {
    const Rotation r = fromAngles(m.yaw, m.pitch, m.roll);
    fl::SimilarityTransform out;
    ASSERT_EQ(fit(c, moved(c.points, r, m.scale, m.t), out), fl::FitStatus::kOk) << m.yaw;
    EXPECT_NEAR(out.scale / m.scale, 1.0, 1e-4);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.rotation[i][j], r.m[i][j], 1e-4) << m.yaw;
      // Translation error is judged against the size of t, but no less than ten scaled units, so a
      // zero t keeps a usable tolerance: the first motion gets 10 and allows 1e-3, the second gets
      // 3 + 2 + 45 = 50 and allows 5e-3.
      const double size = std::fmax(std::fabs(m.t[0]) + std::fabs(m.t[1]) + std::fabs(m.t[2]), 10.0 * m.scale);
      EXPECT_NEAR(out.translation[i], m.t[i], 1e-4 * size) << m.yaw;
    }
    const fl::HeadAngles a = fl::headAngles(out.rotation);
    EXPECT_NEAR(a.yawDegrees, m.yaw, 1e-3);
    EXPECT_NEAR(a.pitchDegrees, m.pitch, 1e-3);
    EXPECT_NEAR(a.rollDegrees, m.roll, 1e-3);
  }
}

TEST(SimilarityFit, StaysCloseUnderNoise) {
  const Canonical c = canonical();
  ASSERT_FALSE(c.points.empty());
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 0.1);  // 1 mm on a 15 cm face
  for (const Motion& m : kMotions) {
    const Rotation r = fromAngles(m.yaw, m.pitch, m.roll);
    std::vector<double> target = moved(c.points, r, m.scale, m.t);
    // Scaling the noise keeps it equally large relative to the face in every motion: at scale 0.02
    // its deviation is 0.002.
    for (double& v : target) v += noise(random) * m.scale;
    fl::SimilarityTransform out;
    ASSERT_EQ(fit(c, target, out), fl::FitStatus::kOk);
    EXPECT_NEAR(out.scale / m.scale, 1.0, 0.01);
    // The angle between the fitted and the true rotation.
    double trace = 0.0;
    for (int i = 0; i < 3; ++i) {
      // Sums to the trace of the fitted rotation's transpose times the true one, which is 1 + 2
      // cos(angle).
      for (int k = 0; k < 3; ++k) trace += out.rotation[k][i] * r.m[k][i];
    }
    // Rounding can push the cosine just above 1, where acos would return NaN.
    const double degrees = std::acos(std::fmin(1.0, (trace - 1.0) / 2.0)) * 180.0 / 3.14159265358979323846;
    EXPECT_LT(degrees, 1.0) << m.yaw;
  }
}

TEST(SimilarityFit, RefusesAMirrorImage) {
  const Canonical c = canonical();
  ASSERT_FALSE(c.points.empty());
  for (const Motion& m : kMotions) {
    std::vector<double> target = moved(c.points, fromAngles(m.yaw, m.pitch, m.roll), m.scale, m.t);
    // Mirror in the target's own frame, across a plane through its centre of mass, without
    // relabelling the points: a face of the other handedness.
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<double> mirrored = target;
      // Reflects one coordinate about t, where the canonical origin lands: with t at -45, a point
      // at -40 goes to -50. A parallel plane elsewhere would differ only by a translation.
      for (size_t i = 0; i < mirrored.size(); i += 3) mirrored[i + axis] = 2.0 * m.t[axis] - mirrored[i + axis];
      fl::SimilarityTransform out;
      EXPECT_EQ(fit(c, mirrored, out), fl::FitStatus::kMirror) << m.yaw << " axis " << axis;
    }
  }
}

TEST(SimilarityFit, RefusesWhatCannotBeFitted) {
  const Canonical c = canonical();
  ASSERT_FALSE(c.points.empty());
  const double t[3] = {1, 2, -40};
  fl::SimilarityTransform out;
  // Every target point in one place.
  std::vector<double> point(c.points.size());
  for (size_t i = 0; i < point.size(); ++i) point[i] = t[i % 3];
  EXPECT_EQ(fit(c, point, out), fl::FitStatus::kDegenerate);
  // A scale too small to be a face.
  EXPECT_EQ(fit(c, moved(c.points, fromAngles(0, 0, 0), 1e-12, t), out), fl::FitStatus::kDegenerate);
  // A NaN among the weighted points.
  std::vector<double> broken = moved(c.points, fromAngles(0, 0, 0), 1.0, t);
  for (int i = 0; i < fl::kCanonicalVertexCount; ++i) {
    // The NaN goes to a point with positive weight, so that it bears on the fit.
    if (c.weights[i] > 0) {
      broken[i * 3 + 1] = std::nan("");
      break;
    }
  }
  EXPECT_EQ(fit(c, broken, out), fl::FitStatus::kNotFinite);
  // No weights.
  std::vector<double> zero(fl::kCanonicalVertexCount, 0.0);
  // Source and target are identical, so the zero weights are the only reason to refuse.
  EXPECT_EQ(fl::fitSimilarity(reinterpret_cast<const double(*)[3]>(c.points.data()),
                              reinterpret_cast<const double(*)[3]>(c.points.data()), zero.data(),
                              fl::kCanonicalVertexCount, out),
            fl::FitStatus::kNoSpread);
}

}  // namespace
