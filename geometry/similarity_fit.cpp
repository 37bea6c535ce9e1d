/*
 * Finds the scale, rotation and translation that carry weighted source points onto target points.
 * A first pass centres the source and builds a 3x3 cross-covariance and the source's spread; svd3
 * splits that matrix and the rotation is put together from its factors. A second pass gets the
 * scale from the rotated source, and the translation comes last because it needs both. The
 * rotation is written before the scale is checked, so out is complete only with kOk.
 */
#include "similarity_fit.h"

#include <cmath>

#include "svd3.h"

namespace fl {
namespace {

// An absolute limit, so the units of the points and the size of the weights both affect what
// counts as too small.
constexpr double kTiny = 1e-9;
// With the best rotation worse than the best reflection by this share of the largest singular
// value, the target is a mirror image. Below it the smallest direction is flat noise, where
// either orientation fits and the rotation is kept.
constexpr double kMirrorShare = 0.05;

}  // namespace

const char* fitStatusName(FitStatus status) {
  switch (status) {
    case FitStatus::kOk: return "ok";
    case FitStatus::kDegenerate: return "points too flat to fit";
    case FitStatus::kNoSpread: return "source points without spread";
    case FitStatus::kNoScale: return "fitted scale vanishes";
    case FitStatus::kMirror: return "target is a mirror image";
    case FitStatus::kCrammed: return "screen points crammed together";
    case FitStatus::kNotFinite: return "input not finite";
  }
  return "unknown";
}

FitStatus fitSimilarity(const double (*source)[3], const double (*target)[3], const double* weights, int count,
                        SimilarityTransform& out) {
  double weightSum = 0.0;
  double centre[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < count; ++i) {
    weightSum += weights[i];
    for (int k = 0; k < 3; ++k) centre[k] += weights[i] * source[i][k];
  }
  // Negated so that a NaN sum is refused as well; a count of 0 also ends here, before the
  // division.
  if (!(weightSum > kTiny)) return FitStatus::kNoSpread;
  for (int k = 0; k < 3; ++k) centre[k] /= weightSum;

  double design[3][3] = {};
  double spread = 0.0;
  for (int i = 0; i < count; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;
    const double d[3] = {source[i][0] - centre[0], source[i][1] - centre[1], source[i][2] - centre[2]};
    for (int r = 0; r < 3; ++r) {
      // The target needs no centring: the weighted d sum to zero, so a constant offset in it
      // cancels out.
      for (int c = 0; c < 3; ++c) design[r][c] += w * target[i][r] * d[c];
    }
    spread += w * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  double designNorm = 0.0;
  for (auto& row : design) {
    for (double e : row) designNorm += e * e;
  }
  // Must precede the thresholds, because a NaN compares false with them and would reach the SVD.
  if (!std::isfinite(designNorm) || !std::isfinite(spread)) return FitStatus::kNotFinite;
  if (std::sqrt(designNorm) < kTiny) return FitStatus::kDegenerate;
  if (spread < kTiny) return FitStatus::kNoSpread;

  Svd3 svd;
  svd3(design, svd);
  if (determinant3(svd.u) * determinant3(svd.v) < 0.0) {
    // With s = (10, 4, 0.6) the limit is 0.5 and the fit stops. With 0.4 the third column of U is
    // flipped instead, which makes U V^T a rotation at the least cost in fit.
    if (svd.s[2] > kMirrorShare * svd.s[0]) return FitStatus::kMirror;
    for (int i = 0; i < 3; ++i) svd.u[i][2] = -svd.u[i][2];
  }
  double (&r)[3][3] = out.rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = svd.u[i][0] * svd.v[j][0] + svd.u[i][1] * svd.v[j][1] + svd.u[i][2] * svd.v[j][2];
    }
  }

  // Least-squares scale for the fixed rotation: an unrotated target twice the source, with spread
  // 5, gives 10 / 5 = 2.
  double numerator = 0.0;
  for (int i = 0; i < count; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;
    const double d[3] = {source[i][0] - centre[0], source[i][1] - centre[1], source[i][2] - centre[2]};
    for (int k = 0; k < 3; ++k) numerator += w * (r[k][0] * d[0] + r[k][1] * d[1] + r[k][2] * d[2]) * target[i][k];
  }
  const double scale = numerator / spread;
  if (!std::isfinite(scale)) return FitStatus::kNotFinite;
  if (scale < kTiny) return FitStatus::kNoScale;
  out.scale = scale;

  // t = weighted mean of (target - s R source) = target centre - s R (source centre).
  double targetCentre[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) targetCentre[k] += weights[i] * target[i][k];
  }
  for (int k = 0; k < 3; ++k) {
    out.translation[k] =
        targetCentre[k] / weightSum - scale * (r[k][0] * centre[0] + r[k][1] * centre[1] + r[k][2] * centre[2]);
  }
  return FitStatus::kOk;
}

}  // namespace fl
