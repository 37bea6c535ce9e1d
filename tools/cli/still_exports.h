// The three still-image exports of libfacelandmarks on one frame.
#pragma once

#include <opencv2/core.hpp>

#include "frame_result.h"

namespace flcli {

class StillExports {
 public:
  StillExports(bool upright, bool normalized);

  // bgr: the frame as read. The result's coordinates are in the frame the library saw (see
  // seenImage).
  FrameResult run(const cv::Mat& bgr) const;

  // The image whose pixels the coordinates refer to: the frame as read with --upright, otherwise
  // the frame turned by 180 degrees.
  cv::Mat seenImage(const cv::Mat& bgr) const;

 private:
  bool upright_;
  bool normalized_;
};

}  // namespace flcli
