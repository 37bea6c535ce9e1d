// The points of both libraries in one form: the tracker's faces, and the three exports loaded with
// dlopen and handed the frame turned by 180 degrees (so that their points come back in the frame's
// own pixels).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "facetracker.h"

namespace fltrack {

// Points of both libraries as (x, y) frame pixels, 478 of them, top-left origin.
using Points = std::vector<cv::Point2f>;

Points pointsOf(const FtFace& face);

// getAllPoints3d of the shared library, loaded and initialised on first use, its diagnostic lines
// kept off the test's output. False when it found no face.
bool exportsPoints(const cv::Mat& bgr, Points& points);

}  // namespace fltrack
