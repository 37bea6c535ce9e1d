// Weighted orthogonal Procrustes with scale (Umeyama 1991; Akca 2003): the rotation R, scale s
// and translation t that minimise sum_i w_i |target_i - (s R source_i + t)|^2. R is always a
// rotation, never a reflection.
#pragma once

#include <cstdint>

namespace fl {

enum class FitStatus : int32_t {
  kOk = 0,
  kDegenerate,     // the points do not span enough of space (the cross-covariance is below 1e-9)
  kNoSpread,       // the weighted source has no spread to scale (denominator below 1e-9)
  kNoScale,        // the fitted scale is below 1e-9
  kMirror,         // the target is a mirror image of the source: a reflection fits clearly better
  kCrammed,        // the screen points lie within a radius of 1e-3 of the frame
  kNotFinite,      // an input is NaN or infinite
};

const char* fitStatusName(FitStatus status);

struct SimilarityTransform {
  double rotation[3][3];
  double scale;
  double translation[3];
};

// source, target: count points of x y z; weights: count values >= 0. Nothing is allocated.
FitStatus fitSimilarity(const double (*source)[3], const double (*target)[3], const double* weights, int count,
                        SimilarityTransform& out);

}  // namespace fl
