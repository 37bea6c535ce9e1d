// Whether an overlay the command-line tool wrote is the image its coordinates refer to, with only
// the face's marks drawn on it: away from the face and the label every pixel is the image's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace fltest {

// The region the marks of one face of a frame's JSON may cover: the box around its points, face
// square and crop, widened by half its size on every side (the pose axes, the points' discs and
// the label above the crop stay within it).
inline cv::Rect faceMarksRegion(const nlohmann::json& face, const cv::Size& size) {
  double low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
  auto include = [&](double x, double y) {
    low[0] = std::min(low[0], x), low[1] = std::min(low[1], y);
    high[0] = std::max(high[0], x), high[1] = std::max(high[1], y);
  };
  for (const nlohmann::json& p : face["points"]) include(p[0].get<double>(), p[1].get<double>());
  if (face["faceRect"].is_array()) {
    const std::vector<double> r = face["faceRect"];
    include(r[0], r[1]);
    include(r[0] + r[2], r[1] + r[3]);
  }
  if (face["crop"].is_object()) {
    const double cx = face["crop"]["centerX"], cy = face["crop"]["centerY"], half = face["crop"]["size"].get<double>() * 0.71;
    include(cx - half, cy - half);
    include(cx + half, cy + half);
  }
  const double margin = 0.5 * std::max(high[0] - low[0], high[1] - low[1]);
  const cv::Rect wide(cv::Point(static_cast<int>(low[0] - margin), static_cast<int>(low[1] - margin)),
                      cv::Point(static_cast<int>(high[0] + margin) + 1, static_cast<int>(high[1] + margin) + 1));
  return wide & cv::Rect(cv::Point(0, 0), size);
}

// `image` is what the overlay must show (the photo, or the photo turned as the library saw it);
// `frame` the JSON of that frame. Beside the face regions only the label in the top left corner
// ("score ...", "no face") may differ; the face regions must hold some marks.
inline void expectOverlayKeepsTheImage(const cv::Mat& overlay, const cv::Mat& image, const nlohmann::json& frame) {
  ASSERT_EQ(overlay.size(), image.size());
  ASSERT_EQ(overlay.type(), image.type());
  cv::Mat differs;
  cv::compare(overlay.reshape(1), image.reshape(1), differs, cv::CMP_NE);
  differs = differs.reshape(3);
  cv::Mat marked(image.size(), CV_8U, cv::Scalar(0));
  for (const nlohmann::json& face : frame["faces"]) marked(faceMarksRegion(face, image.size())) = 255;
  const cv::Rect label = cv::Rect(0, 0, 360, 48) & cv::Rect(cv::Point(0, 0), image.size());
  cv::Mat away = marked == 0;
  away(label) = 0;

  long checked = 0, unequal = 0, drawn = 0;
  cv::Point first(-1, -1);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const cv::Vec3b d = differs.at<cv::Vec3b>(y, x);
      const bool different = d[0] || d[1] || d[2];
      if (away.at<uint8_t>(y, x)) {
        ++checked;
        if (different && unequal++ == 0) first = {x, y};
      } else if (marked.at<uint8_t>(y, x)) {
        drawn += different;
      }
    }
  }
  EXPECT_GT(checked, static_cast<long>(image.total() / 8)) << "too little of the image lies away from the marks";
  EXPECT_EQ(unequal, 0) << unequal << " of " << checked << " pixels away from the marks differ from the image's, the first at "
                        << first.x << ", " << first.y;
  if (!frame["faces"].empty()) {
    EXPECT_GT(drawn, 0) << "nothing drawn where the faces are";
  }
}

}  // namespace fltest
