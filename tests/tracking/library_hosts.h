// The two libraries as a host calls them, on BGR frames as the host sees them: the tracker through
// its public header, the three exports loaded with dlopen and handed the frame turned by 180
// degrees (so that their points come back in the frame's own pixels).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "facetracker.h"

namespace fltrack {

// Points of both libraries as (x, y) frame pixels, 478 of them, top-left origin.
using Points = std::vector<cv::Point2f>;

FtOptions defaultOptions();

class TrackerHost {
 public:
  explicit TrackerHost(const FtOptions& options);
  ~TrackerHost();
  TrackerHost(const TrackerHost&) = delete;
  TrackerHost& operator=(const TrackerHost&) = delete;

  FtStatus createStatus() const { return created_; }
  // One BGR top-down frame; `faces` gets what the tracker wrote, best first.
  FtStatus process(const cv::Mat& bgr, int64_t timestampUs, std::vector<FtFace>& faces);
  FtTracker* get() { return tracker_; }

 private:
  FtTracker* tracker_ = nullptr;
  FtStatus created_;
  int32_t capacity_;
};

Points pointsOf(const FtFace& face);

// getAllPoints3d of the shared library, loaded and initialised on first use, its diagnostic lines
// kept off the test's output. False when it found no face.
bool exportsPoints(const cv::Mat& bgr, Points& points);

}  // namespace fltrack
