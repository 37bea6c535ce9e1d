// Frames and trackers for the tracker tests: photos handed over as the host holds them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>

#include "facetracker.h"

namespace fttest {

struct TrackerDeleter {
  void operator()(FtTracker* tracker) const { ft_tracker_destroy(tracker); }
};
using TrackerHandle = std::unique_ptr<FtTracker, TrackerDeleter>;

inline FtOptions defaultOptions() {
  FtOptions options;
  ft_options_default(&options);
  return options;
}

// A tracker with these options, or null (the test then fails on it).
inline TrackerHandle makeTracker(const FtOptions& options) {
  FtTracker* tracker = nullptr;
  if (ft_tracker_create(&options, &tracker) != FT_OK) return nullptr;
  return TrackerHandle(tracker);
}

inline cv::Mat readPhoto(const std::string& path) { return cv::imread(path, cv::IMREAD_COLOR); }

inline std::string dlibFace(const std::string& name) { return std::string(FL_DLIB_FACES_DIR) + "/" + name; }
inline std::string projectPhoto(const std::string& name) { return std::string(FL_PHOTOS_DIR) + "/" + name; }

// A BGR picture (cv::Mat, top-down rows) as a frame of its own memory.
inline FtFrame frameOf(const cv::Mat& bgr, int64_t timestampUs) {
  FtFrame frame{};
  frame.pixels = bgr.data;
  frame.width = bgr.cols;
  frame.height = bgr.rows;
  frame.stride_bytes = static_cast<int64_t>(bgr.step[0]);
  frame.pixel_format = FT_PIXEL_BGR;
  frame.row_order = FT_ROWS_TOP_DOWN;
  frame.timestamp_us = timestampUs;
  return frame;
}

// The same picture in another layout: `format`, `order`, and `padding` spare bytes after each row.
struct HostBuffer {
  std::vector<uint8_t> bytes;
  FtFrame frame{};
};

inline HostBuffer hostBuffer(const cv::Mat& bgr, int32_t format, int32_t order, int32_t padding, int64_t timestampUs) {
  const int32_t channels = format == FT_PIXEL_BGRA || format == FT_PIXEL_RGBA ? 4 : 3;
  const bool redFirst = format == FT_PIXEL_RGBA || format == FT_PIXEL_RGB;
  HostBuffer buffer;
  const int64_t stride = static_cast<int64_t>(bgr.cols) * channels + padding;
  buffer.bytes.assign(static_cast<size_t>(stride * bgr.rows), 0xA5);
  for (int32_t y = 0; y < bgr.rows; ++y) {
    const int32_t memoryRow = order == FT_ROWS_BOTTOM_UP ? bgr.rows - 1 - y : y;
    uint8_t* out = buffer.bytes.data() + memoryRow * stride;
    const uint8_t* in = bgr.ptr<uint8_t>(y);
    for (int32_t x = 0; x < bgr.cols; ++x, in += 3, out += channels) {
      out[0] = redFirst ? in[2] : in[0];
      out[1] = in[1];
      out[2] = redFirst ? in[0] : in[2];
      if (channels == 4) out[3] = 0x5A;
    }
  }
  buffer.frame.pixels = buffer.bytes.data();
  buffer.frame.width = bgr.cols;
  buffer.frame.height = bgr.rows;
  buffer.frame.stride_bytes = stride;
  buffer.frame.pixel_format = format;
  buffer.frame.row_order = order;
  buffer.frame.timestamp_us = timestampUs;
  return buffer;
}

// Faces of one frame call.
struct FrameFaces {
  FtStatus status = FT_ERROR_INTERNAL;
  std::vector<FtFace> faces;
};

inline FrameFaces track(FtTracker* tracker, const FtFrame& frame, int32_t capacity = FT_MAX_FACES) {
  FrameFaces result;
  result.faces.resize(static_cast<size_t>(capacity));
  int32_t count = -1;
  result.status = ft_tracker_process(tracker, &frame, result.faces.data(), capacity, &count);
  result.faces.resize(result.status == FT_OK ? static_cast<size_t>(count) : 0);
  return result;
}

// Bit for bit; ids too unless `compareIds` is false (still images give every face a new id).
inline bool sameFaces(const std::vector<FtFace>& a, const std::vector<FtFace>& b, bool compareIds = true) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    FtFace first = a[i];
    FtFace second = b[i];
    if (!compareIds) first.id = second.id = 0;
    if (std::memcmp(&first, &second, sizeof(FtFace)) != 0) return false;
  }
  return true;
}

}  // namespace fttest
