/*
 * Feeds frames to one tracker handle and turns what it reports into FrameResult. The constructor
 * creates the handle, sizes a face buffer and looks up which points belong to each region; run()
 * reuses both, letting the library fill the buffer and then copying out faces and cutting the
 * groups from their points. The handle carries history between calls, so the frames of one input
 * go in by time, with reset() before the next input.
 */
#include "tracker_session.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "facetracker.h"

namespace flcli {

struct TrackerSession::Faces {
  std::vector<FtFace> faces;
  std::array<std::vector<int>, kGroupCount> groupIndices;
};

TrackerSession::TrackerSession(const TrackerSettings& settings)
    : maxFaces_(settings.maxFaces), faces_(std::make_unique<Faces>()) {
  FtOptions options;
  ft_options_default(&options);
  options.max_faces = settings.maxFaces;
  options.still_images = settings.stillImages ? 1 : 0;
  options.smoothing = settings.smoothing ? 1 : 0;
  options.cut_threshold = settings.cutThreshold;
  options.pose = 1;
  // Kept from the library's defaults, so that the overlay projects the pose axes through the
  // camera the pose was fitted for.
  fovDegrees_ = options.vertical_fov_degrees;
  const FtStatus status = ft_tracker_create(&options, &tracker_);
  if (status != FT_OK) {
    throw std::runtime_error(std::string("cannot create the tracker: ") + ft_tracker_last_error(nullptr));
  }
  faces_->faces.resize(static_cast<size_t>(settings.maxFaces));
  for (int g = 0; g < kGroupCount; ++g) {
    const int32_t* indices = nullptr;
    int32_t count = 0;
    // The group number is passed as the region number, so kGroupNames has to follow the order of
    // FtRegion. A region whose lookup fails keeps an empty list, and its group is then empty in
    // every result.
    if (ft_region_indices(static_cast<FtRegion>(g), &indices, &count) == FT_OK) {
      faces_->groupIndices[static_cast<size_t>(g)].assign(indices, indices + count);
    }
  }
}

TrackerSession::~TrackerSession() { ft_tracker_destroy(tracker_); }

void TrackerSession::reset() { ft_tracker_reset(tracker_); }

FrameResult TrackerSession::run(const cv::Mat& bgr, int64_t timestampUs) {
  FrameResult result;
  result.engine = "tracker";
  result.call = "ft_tracker_process";
  result.coordinates = CoordinateFrame::AsRead;
  result.width = bgr.cols;
  result.height = bgr.rows;

  FtFrame frame{};
  frame.pixels = bgr.data;
  frame.width = bgr.cols;
  frame.height = bgr.rows;
  // The real row step, not width * 3, so an image with padded rows or a view into a larger one is
  // read correctly.
  frame.stride_bytes = static_cast<int64_t>(bgr.step[0]);
  frame.pixel_format = FT_PIXEL_BGR;
  frame.row_order = FT_ROWS_TOP_DOWN;
  frame.timestamp_us = timestampUs;
  int32_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  // maxFaces_ is also the buffer's length, set in the constructor; the two must stay equal.
  const FtStatus status = ft_tracker_process(tracker_, &frame, faces_->faces.data(), maxFaces_, &count);
  result.callMilliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (status != FT_OK) {
    result.failed = true;
    result.error = ft_tracker_last_error(tracker_);
    if (result.error.empty()) result.error = ft_status_message(status);
    return result;
  }
  for (int32_t n = 0; n < count; ++n) {
    const FtFace& in = faces_->faces[static_cast<size_t>(n)];
    FaceResult face;
    face.hasId = true;
    face.id = in.id;
    face.score = in.score;
    face.hasCrop = true;
    face.crop = {in.crop.center_x, in.crop.center_y, in.crop.size, in.crop.rotation_degrees};
    face.points.resize(FT_POINT_COUNT);
    for (int i = 0; i < FT_POINT_COUNT; ++i) face.points[static_cast<size_t>(i)] = {in.points[i][0], in.points[i][1], in.points[i][2]};
    for (int g = 0; g < kGroupCount; ++g) {
      const size_t gi = static_cast<size_t>(g);
      face.groupIndices[gi] = faces_->groupIndices[gi];
      // Relies on each index being below FT_POINT_COUNT, the size of face.points.
      for (const int index : face.groupIndices[gi]) face.groups[gi].push_back(face.points[static_cast<size_t>(index)]);
    }
    if (in.pose.valid) {
      face.hasPose = true;
      std::copy(in.pose.matrix, in.pose.matrix + 16, face.pose.matrix.begin());
      face.pose.yawDegrees = in.pose.yaw_degrees;
      face.pose.pitchDegrees = in.pose.pitch_degrees;
      face.pose.rollDegrees = in.pose.roll_degrees;
    }
    result.faces.push_back(std::move(face));
  }
  return result;
}

}  // namespace flcli
