/*
 * Measures how well reported points fit an annotated face and how unsteadily they move between
 * frames. matchingFace first drops the faces that onFace rejects and then ranks the rest by
 * faceError. FrameToFrameMotion gathers sums over any number of add calls, and rms() divides only
 * at the end, so long sequences weigh more than short ones.
 */
#include "tracking_figures.h"

#include <cmath>
#include <iterator>

#include "dlib_annotated_faces.h"

namespace fltrack {

bool onFace(const Points& points, const std::vector<cv::Point2f>& parts) {
  cv::Point2f mesh(0, 0), annotated(0, 0);
  for (const auto& [m, a] : fltest::kMeshToAnnotation) {
    mesh += points[m];
    annotated += parts[a];
  }
  const float n = static_cast<float>(std::size(fltest::kMeshToAnnotation));
  return cv::norm(mesh / n - annotated / n) <= fltest::outerEyeCornerDistance(parts);
}

double faceError(const Points& points, const std::vector<cv::Point2f>& parts) {
  return fltest::annotationError([&](int i) { return points[i]; }, parts);
}

int matchingFace(const std::vector<Points>& reported, const std::vector<cv::Point2f>& parts) {
  int best = -1;
  double bestError = 0;
  for (size_t k = 0; k < reported.size(); ++k) {
    if (!onFace(reported[k], parts)) continue;
    const double error = faceError(reported[k], parts);
    // The test for a negative best lets the first candidate in; on equal errors the earlier face
    // stays.
    if (best < 0 || error < bestError) {
      best = static_cast<int>(k);
      bestError = error;
    }
  }
  return best;
}

double FrameToFrameMotion::rms() const { return count > 0 ? std::sqrt(sumOfSquares / count) : 0.0; }

// A point that moves by 2 and then by 4 has a mean of 3 and deviations of -1 and 1, which adds 2
// to the sum and 2 to the count: an RMS of 1. The scale must not be 0, and all frames with points
// need the same number of them.
void FrameToFrameMotion::add(const std::vector<Points>& frames, double scale) {
  // Pairs of consecutive frames that both have points.
  std::vector<std::vector<cv::Point2d>> motions;
  for (size_t t = 1; t < frames.size(); ++t) {
    if (frames[t].empty() || frames[t - 1].empty()) continue;
    std::vector<cv::Point2d> motion(frames[t].size());
    for (size_t i = 0; i < motion.size(); ++i)
      motion[i] = cv::Point2d(frames[t][i] - frames[t - 1][i]) * (1.0 / scale);
    motions.push_back(std::move(motion));
  }
  // Without this, front() below would be called on an empty vector.
  if (motions.empty()) return;
  std::vector<cv::Point2d> mean(motions.front().size(), cv::Point2d(0, 0));
  for (const auto& motion : motions)
    for (size_t i = 0; i < mean.size(); ++i) mean[i] += motion[i] * (1.0 / static_cast<double>(motions.size()));
  for (const auto& motion : motions) {
    for (size_t i = 0; i < mean.size(); ++i) {
      const cv::Point2d d = motion[i] - mean[i];
      sumOfSquares += d.dot(d);
      ++count;
    }
  }
}

void FrameToFrameMotion::add(const FrameToFrameMotion& other) {
  sumOfSquares += other.sumOfSquares;
  count += other.count;
}

}  // namespace fltrack
