// Frames made from dlib's annotated faces, with every annotated point carried into the frame by the
// same affine map as the pixels: a face cut with context and turned in the image plane, sequences
// with known motion and fresh sensor noise, several faces on one canvas.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "dlib_annotated_faces.h"

namespace fltrack {

using fltest::AnnotatedFace;

// A frame (BGR, top-down) and the 68 annotated points of each face in it, in the frame's pixels.
struct Scene {
  cv::Mat bgr;
  std::vector<std::vector<cv::Point2f>> faces;
};

// Every annotated face of both dlib files, with its photo read once.
const std::vector<AnnotatedFace>& annotatedFaces();
const cv::Mat& photoOf(const AnnotatedFace& face);

// A 2x3 map: turn by `degrees` about `centre` (counter-clockwise on screen, OpenCV's sense), then
// shift.
cv::Matx23d turnAbout(cv::Point2d centre, double degrees, cv::Point2d shift = {0, 0});
// a after b.
cv::Matx23d compose(const cv::Matx23d& a, const cv::Matx23d& b);
cv::Matx23d invert(const cv::Matx23d& map);
cv::Point2f apply(const cv::Matx23d& map, cv::Point2f p);

// One annotated face with the photo around it, every other annotated face of the photo covered
// (so that one face is in the window). The window is a square of `context` times the face box's
// side, centred on the box.
class FaceWindow {
 public:
  FaceWindow(const AnnotatedFace& face, double context);

  int side() const { return side_; }
  cv::Point2d centre() const { return {0.5 * side_, 0.5 * side_}; }
  double eyeDistance() const { return fltest::outerEyeCornerDistance(face_.parts); }

  // The window with `motion` applied after the cut (a map of window pixels): constant grey where
  // the photo ends.
  Scene render(const cv::Matx23d& motion) const;
  // Turned by `degrees` about the window's centre.
  Scene turned(double degrees) const;
  // The cut itself: photo pixels -> window pixels.
  const cv::Matx23d& cut() const { return cut_; }
  const cv::Mat& photo() const { return covered_; }

 private:
  AnnotatedFace face_;
  cv::Mat covered_;
  int side_;
  cv::Matx23d cut_;
};

// Gaussian sensor noise of `sigma` grey levels on every channel, fresh from `rng` on each call.
cv::Mat withNoise(const cv::Mat& bgr, double sigma, cv::RNG& rng);

// Windows placed on one grey canvas, each moved by its own map of canvas pixels (applied to the
// window placed with its top-left corner at `origin`).
struct Placement {
  const FaceWindow* window;
  cv::Point2d origin;
  cv::Matx23d motion;
};
Scene composeCanvas(cv::Size size, const std::vector<Placement>& placements);

// Mean of the 68 annotated points.
cv::Point2f centreOf(const std::vector<cv::Point2f>& parts);

// Where frames and point overlays of a failing case are written for a look.
void saveForLook(const std::string& name, const cv::Mat& bgr, const std::vector<std::vector<cv::Point2f>>& pointSets);

}  // namespace fltrack
