// The pixels of a face square, which may reach past the frame.
#pragma once

#include <opencv2/core/mat.hpp>

#include "detection_box.h"

namespace fl {

// A view when the square lies inside the frame; otherwise a zeroed square-sized image holding the
// part inside the frame at its place, so the network sees the face unstretched and nothing outside
// the frame is read. Empty when the square is degenerate or far larger than any face square of this
// frame can be (which would otherwise allocate without bound).
cv::Mat cropFaceSquare(const cv::Mat& frame, const FaceRect& square);

}  // namespace fl
