// Photos as a host hands them to the exports: 4-byte pixels, turned by 180 degrees.
#pragma once

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fltest {

// 4-byte pixels as a host hands them over: BGRA, turned by 180 degrees so the library sees the photo
// upright and reports the photo's own coordinates.
inline cv::Mat hostFrame(const cv::Mat& bgrPhoto) {
  cv::Mat turned;
  cv::rotate(bgrPhoto, turned, cv::ROTATE_180);
  cv::Mat bgra;
  cv::cvtColor(turned, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

#ifdef FL_PHOTOS_DIR
// One of the project photos, BGR as read.
inline cv::Mat loadPhoto(const std::string& name) {
  cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/" + name, cv::IMREAD_COLOR);
  if (photo.empty()) throw std::runtime_error("cannot read photo " + name);
  return photo;
}
#endif

}  // namespace fltest
