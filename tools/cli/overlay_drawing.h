// Draws a frame's result on the image its coordinates refer to.
#pragma once

#include <opencv2/core.hpp>

#include "frame_result.h"

namespace flcli {

// image: BGR, the size of result.width x result.height. verticalFovDegrees: the camera the pose
// was fitted for (the pose axes are projected through it).
void drawOverlay(cv::Mat& image, const FrameResult& result, float verticalFovDegrees);

}  // namespace flcli
