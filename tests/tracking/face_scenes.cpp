/*
 * Cuts annotated faces out of their photos and moves pixels and annotated points by one and the
 * same 2x3 map, so that the points stay on the features they mark. A FaceWindow prepares its
 * covered photo and its cut once; render() then composes a motion onto that cut, and
 * composeCanvas() warps such renders once more onto a shared canvas. Faces and decoded photos are
 * kept in function-local statics for the rest of the run; photoOf() fills its cache without a
 * lock, so calls to it must stay on one thread.
 */
#include "face_scenes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fltrack {

namespace {

const cv::Scalar kBorder(127, 127, 127);

// May reach outside the photo: a 100x100 box at (10, 20) scaled by 1.3 starts at (-5, 5). Callers
// therefore intersect the result with the photo's rectangle.
cv::Rect scaledAbout(const cv::Rect& box, double factor) {
  const double w = box.width * factor, h = box.height * factor;
  const double cx = box.x + 0.5 * box.width, cy = box.y + 0.5 * box.height;
  return cv::Rect(cvRound(cx - 0.5 * w), cvRound(cy - 0.5 * h), cvRound(w), cvRound(h));
}

std::vector<cv::Point2f> mapped(const cv::Matx23d& map, const std::vector<cv::Point2f>& points) {
  std::vector<cv::Point2f> out;
  out.reserve(points.size());
  for (const cv::Point2f& p : points) out.push_back(apply(map, p));
  return out;
}

}  // namespace

const std::vector<AnnotatedFace>& annotatedFaces() {
  static const std::vector<AnnotatedFace> faces = fltest::readAllAnnotatedFaces(FL_DLIB_FACES_DIR);
  return faces;
}

const cv::Mat& photoOf(const AnnotatedFace& face) {
  static std::map<std::string, cv::Mat> photos;
  auto found = photos.find(face.file);
  if (found == photos.end()) {
    cv::Mat photo = cv::imread(std::string(FL_DLIB_FACES_DIR) + "/" + face.file, cv::IMREAD_COLOR);
    // Thrown before the insertion, so an unreadable file never enters the cache. References handed
    // out earlier survive later insertions, as std::map does not move its elements.
    if (photo.empty()) throw std::runtime_error("cannot read " + face.file);
    found = photos.emplace(face.file, photo).first;
  }
  return found->second;
}

cv::Matx23d turnAbout(cv::Point2d centre, double degrees, cv::Point2d shift) {
  const cv::Mat m = cv::getRotationMatrix2D(centre, degrees, 1.0);
  cv::Matx23d map(m);
  // Added to the translation column, the shift acts after the turn and is not itself rotated.
  map(0, 2) += shift.x;
  map(1, 2) += shift.y;
  return map;
}

cv::Matx23d compose(const cv::Matx23d& a, const cv::Matx23d& b) {
  // The row 0 0 1 makes both maps square, so that they can be multiplied; the product ends in the
  // same row, which is dropped without loss.
  const cv::Matx33d a3(a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2), 0, 0, 1);
  const cv::Matx33d b3(b(0, 0), b(0, 1), b(0, 2), b(1, 0), b(1, 1), b(1, 2), 0, 0, 1);
  const cv::Matx33d c = a3 * b3;
  return cv::Matx23d(c(0, 0), c(0, 1), c(0, 2), c(1, 0), c(1, 1), c(1, 2));
}

cv::Matx23d invert(const cv::Matx23d& map) {
  cv::Matx23d inverse;
  cv::invertAffineTransform(map, inverse);
  return inverse;
}

cv::Point2f apply(const cv::Matx23d& map, cv::Point2f p) {
  return cv::Point2f(static_cast<float>(map(0, 0) * p.x + map(0, 1) * p.y + map(0, 2)),
                     static_cast<float>(map(1, 0) * p.x + map(1, 1) * p.y + map(1, 2)));
}

FaceWindow::FaceWindow(const AnnotatedFace& face, double context) : face_(face) {
  const cv::Mat& photo = photoOf(face);
  // A copy, because the cached photo is shared by later windows and is still needed unpainted
  // below.
  covered_ = photo.clone();
  const cv::Rect whole(0, 0, photo.cols, photo.rows);
  // Neighbours become flat patches of their own mean colour; the face itself is then put back in
  // case a neighbour's patch reached into it.
  for (const AnnotatedFace& other : annotatedFaces()) {
    if (other.file != face.file || other.box == face.box) continue;
    const cv::Rect patch = scaledAbout(other.box, 1.3) & whole;
    // The mean comes from the untouched photo, so overlapping patches do not tint each other.
    if (patch.area() > 0) covered_(patch).setTo(cv::mean(photo(patch)));
  }
  const cv::Rect own = scaledAbout(face.box, 1.1) & whole;
  if (own.area() > 0) photo(own).copyTo(covered_(own));

  // An 80x100 box at (100, 50) with context 2 gives side 200 and centre (140, 100); the cut shifts
  // by (-40, 0), which puts that centre at (100, 100).
  side_ = static_cast<int>(std::lround(context * std::max(face.box.width, face.box.height)));
  const double cx = face.box.x + 0.5 * face.box.width, cy = face.box.y + 0.5 * face.box.height;
  cut_ = cv::Matx23d(1, 0, 0.5 * side_ - cx, 0, 1, 0.5 * side_ - cy);
}

Scene FaceWindow::render(const cv::Matx23d& motion) const {
  const cv::Matx23d map = compose(motion, cut_);
  Scene scene;
  // warpAffine takes the source-to-destination map and inverts it itself, so the points below use
  // the very same map.
  cv::warpAffine(covered_, scene.bgr, cv::Mat(map), cv::Size(side_, side_), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 kBorder);
  scene.faces.push_back(mapped(map, face_.parts));
  return scene;
}

Scene FaceWindow::turned(double degrees) const { return render(turnAbout(centre(), degrees)); }

cv::Mat withNoise(const cv::Mat& bgr, double sigma, cv::RNG& rng) {
  cv::Mat noise(bgr.size(), CV_32FC(bgr.channels()));
  rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
  cv::Mat sum;
  // In float, sums below 0 or above 255 survive until the final conversion.
  bgr.convertTo(sum, CV_32F);
  sum += noise;
  cv::Mat out;
  sum.convertTo(out, CV_8U);  // rounds and saturates
  return out;
}

Scene composeCanvas(cv::Size size, const std::vector<Placement>& placements) {
  Scene scene;
  scene.bgr = cv::Mat(size, CV_8UC3, kBorder);
  for (const Placement& p : placements) {
    const Scene window = p.window->render(cv::Matx23d(1, 0, 0, 0, 1, 0));
    // The origin shift comes first, then the motion, which therefore works in canvas pixels.
    const cv::Matx23d map = compose(p.motion, cv::Matx23d(1, 0, p.origin.x, 0, 1, p.origin.y));
    // The transparent border leaves canvas pixels outside the window as they are, keeping earlier
    // windows; where two overlap, the later one wins.
    cv::warpAffine(window.bgr, scene.bgr, cv::Mat(map), size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    scene.faces.push_back(mapped(map, window.faces.front()));
  }
  return scene;
}

cv::Point2f centreOf(const std::vector<cv::Point2f>& parts) {
  cv::Point2f sum(0, 0);
  for (const cv::Point2f& p : parts) sum += p;
  // Needs at least one point, since the sum is divided by their number.
  return sum * (1.0f / static_cast<float>(parts.size()));
}

void saveForLook(const std::string& name, const cv::Mat& bgr, const std::vector<std::vector<cv::Point2f>>& pointSets) {
  // Whole-number enlargement: a 200-pixel side gives 2, and sides over 480 give 0, raised to 1.
  const int scale = std::max(1, 480 / std::max(bgr.cols, bgr.rows));
  cv::Mat view;
  cv::resize(bgr, view, cv::Size(), scale, scale, cv::INTER_NEAREST);
  const cv::Scalar colours[] = {{0, 220, 0}, {0, 0, 255}, {255, 128, 0}, {0, 220, 220}};
  for (size_t s = 0; s < pointSets.size(); ++s) {
    for (const cv::Point2f& p : pointSets[s])
      cv::circle(view, p * static_cast<float>(scale), 2, colours[s % 4], cv::FILLED, cv::LINE_AA);
  }
  cv::imwrite(std::string(FL_TEST_ARTIFACTS_DIR) + "/" + name + ".png", view);
}

}  // namespace fltrack
