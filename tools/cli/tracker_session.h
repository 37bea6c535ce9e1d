// One video tracker of libfacetracker for the frames of one input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "frame_result.h"

struct FtTracker;

namespace flcli {

struct TrackerSettings {
  bool stillImages = false;  // every frame without history (separate photos)
  int maxFaces = 1;
  bool smoothing = true;
  float cutThreshold = 0.15f;  // a change of shot gives every face a new id
};

class TrackerSession {
 public:
  // Throws std::runtime_error with the library's message when the tracker cannot be created.
  explicit TrackerSession(const TrackerSettings& settings);
  ~TrackerSession();
  TrackerSession(const TrackerSession&) = delete;
  TrackerSession& operator=(const TrackerSession&) = delete;

  // bgr: the frame as read; coordinates come back in it. Timestamps never go back.
  FrameResult run(const cv::Mat& bgr, int64_t timestampUs);

  // A new input: forget the faces (their ids are not reused).
  void reset();

  float verticalFovDegrees() const { return fovDegrees_; }

 private:
  FtTracker* tracker_ = nullptr;
  int maxFaces_;
  float fovDegrees_;
  struct Faces;
  std::unique_ptr<Faces> faces_;
};

}  // namespace flcli
