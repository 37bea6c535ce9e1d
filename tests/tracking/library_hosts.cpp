/*
 * Runs the tracker and the loaded exports on BGR frames and turns what they report into vectors of
 * (x, y) points. TrackerHost owns one tracker from constructor to destructor; createStatus() tells
 * whether creation worked.
 */
#include "library_hosts.h"

#include <opencv2/imgproc.hpp>

#include "host_frames.h"
#include "loaded_library.h"

namespace fltrack {

FtOptions defaultOptions() {
  FtOptions options{};
  ft_options_default(&options);
  return options;
}

// Members initialise in declaration order: tracker_ must be nulled before ft_tracker_create writes
// the handle into it.
TrackerHost::TrackerHost(const FtOptions& options)
    : created_(ft_tracker_create(&options, &tracker_)), capacity_(options.max_faces) {}

TrackerHost::~TrackerHost() { ft_tracker_destroy(tracker_); }

FtStatus TrackerHost::process(const cv::Mat& bgr, int64_t timestampUs, std::vector<FtFace>& faces) {
  // Sized to capacity for the tracker to write into, then cut to the reported count, or to nothing
  // on failure.
  faces.resize(static_cast<size_t>(capacity_));
  FtFrame frame{bgr.data, bgr.cols, bgr.rows, static_cast<int64_t>(bgr.step[0]), FT_PIXEL_BGR, FT_ROWS_TOP_DOWN,
                timestampUs};
  int32_t count = 0;
  const FtStatus status = ft_tracker_process(tracker_, &frame, faces.data(), capacity_, &count);
  faces.resize(status == FT_OK ? static_cast<size_t>(count) : 0u);
  return status;
}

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
  bool any = false;
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    // Each point takes three words, of which the third is skipped: point 2 is read from words 6
    // and 7 after FL_RECORD_POINTS.
    points[i] = {record[FL_RECORD_POINTS + 3 * i], record[FL_RECORD_POINTS + 3 * i + 1]};
    any = any || points[i] != cv::Point2f(0, 0);
  }
  return result == 0 && any;
}

}  // namespace fltrack
