/*
 * Converts tracker faces and the exports' flat float record into the same vector of (x, y) points,
 * so that tests can measure both alike.
 */
#include "library_points.h"

#include <opencv2/imgproc.hpp>

#include "host_frames.h"
#include "loaded_library.h"

namespace fltrack {

Points pointsOf(const FtFace& face) {
  Points points(FT_POINT_COUNT);
  for (int i = 0; i < FT_POINT_COUNT; ++i) points[i] = {face.points[i][0], face.points[i][1]};
  return points;
}

bool exportsPoints(const cv::Mat& bgr, Points& points) {
  const cv::Mat frame = fltest::hostFrame(bgr);
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  const int32_t result =
      fltest::LoadedLibrary::initialised().quietAllPoints(frame.data, frame.cols, frame.rows, record.data());
  points.assign(FL_POINT_COUNT, cv::Point2f(0, 0));
  // A zero result alone is not enough: when each point is still (0, 0), the call counts as having
  // found no face.
  bool any = false;
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    points[i] = {record[FL_RECORD_POINTS + 3 * i], record[FL_RECORD_POINTS + 3 * i + 1]};
    any = any || points[i] != cv::Point2f(0, 0);
  }
  return result == 0 && any;
}

}  // namespace fltrack
