// The figures the tracker is judged by, the same for both libraries: where a face counts as found,
// its error against the annotation, and how much its points move between frames.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "library_points.h"

namespace fltrack {

// The points lie on the annotated face: the mean of the eight paired mesh points within one
// outer-eye-corner distance of the mean of the eight annotated points. A mesh turned the wrong way
// round on the face still counts as found; its error says how far off it is.
bool onFace(const Points& points, const std::vector<cv::Point2f>& parts);

// The error measure of the annotated faces (mean distance of the eight pairs over the outer-eye
// distance).
double faceError(const Points& points, const std::vector<cv::Point2f>& parts);

// Of several reported faces, the one on the annotated face with the smallest error; -1 when none
// lies on it.
int matchingFace(const std::vector<Points>& reported, const std::vector<cv::Point2f>& parts);

// Motion of every point from one frame to the next, as sums for an RMS: frames without points
// (empty) break the chain. The mean motion of each point over the chain is removed, so a steady
// drift does not count, only the motion that changes from frame to frame.
struct FrameToFrameMotion {
  double sumOfSquares = 0;  // over points and frame pairs, in units of `scale`
  long count = 0;           // point motions counted
  double rms() const;
  void add(const std::vector<Points>& frames, double scale);
  void add(const FrameToFrameMotion& other);
};

}  // namespace fltrack
