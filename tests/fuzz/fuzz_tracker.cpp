// Fuzz target for the tracker's C interface: one tracker per input, created from fuzzed options (in
// range, or any bytes at all), then a few frames of fuzzed sizes (up to one side of 2^22 pixels and
// more), strides, pixel formats, row orders, timestamps (down to INT64_MIN, up to INT64_MAX) and
// capacities, with flat, tiled or real-face pixels, resets between them, and the arguments the
// interface must refuse. Any broken promise of the public header aborts.
//
// Input layout (missing bytes read as 0):
//   0       options: below 240 in range from bytes 1..9; 240..247 any bytes with the right
//           struct_size; 248..255 any bytes at all (both from the next sizeof(FtOptions) bytes)
//   next    frames (1..4), the first timestamp's class
//   then    16 bytes per frame:
//     0     what: 0..11 a frame, 12 a reset then a frame, 13..15 a refused call (byte 1 says which)
//     1     refused case, or the capacity of a frame (0..FT_MAX_FACES + 2)
//     2     size class: small (1..64), medium (1..480), or, from 250, one side 2^21 - 4096 +
//           33 * width + (height / 4) % 33 long and the other 1 + height % 3
//     3..6  width, height (u16 each, reduced into the class)
//     7     pixel format (bits 0-1), bottom-up rows (bit 2), a dimension case wide, not tall (bit 3)
//     8     spare bytes after each row: 0..8, or from 128 on 61 bytes a step (dropped where the
//           frame would pass 16 MB, 64 MB for the dimension cases)
//     9     fill: tiled input bytes, a flat value, or a real face over the tiled bytes
//     10..12 face size and position, allowed to cross every edge; 13 the flat value
//     14..15 timestamp step (u16, milliseconds; 0xffff jumps to INT64_MAX)
//   rest    pixel bytes, tiled over the frame
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facetracker.h"
#include "fuzz_input.h"
#include "guarded_buffer.h"

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
// Frames stay below these many bytes (their spare row bytes are dropped above), so that memory
// stays bounded.
constexpr int64_t kMaxOrdinaryBytes = int64_t{16} << 20;
constexpr int64_t kMaxDimensionBytes = int64_t{64} << 20;

cv::Mat facePhoto;  // BGR, upright: the tracker takes frames as the host sees them

using flfuzz::check;
using flfuzz::fail;
using flfuzz::Input;

bool isStatus(FtStatus status) { return status >= FT_OK && status <= FT_ERROR_CAPACITY; }

int32_t bytesPerPixel(int32_t format) { return format == FT_PIXEL_BGRA || format == FT_PIXEL_RGBA ? 4 : 3; }

FtOptions optionsFrom(Input& in) {
  FtOptions options;
  ft_options_default(&options);
  const uint8_t kind = in.byte();
  if (kind >= 240) {
    in.bytes(&options, sizeof options);
    if (kind < 248) options.struct_size = sizeof(FtOptions);
    return options;
  }
  options.max_faces = 1 + in.byte() % FT_MAX_FACES;
  options.detection_interval = 1 + in.byte() % 12;
  options.presence_threshold = in.byte() / 255.0f;
  options.same_face_iou = in.byte() / 255.0f;
  const uint8_t flags = in.byte();
  options.still_images = flags & 1;
  options.rotated_detection = (flags >> 1) & 1;
  options.smoothing = (flags >> 2) & 1;
  options.pose = (flags >> 3) & 1;
  options.metric_points = options.pose & (flags >> 4);
  options.smoothing_min_cutoff = 0.001f + in.byte() / 16.0f;
  options.smoothing_beta = in.byte() / 4.0f;
  options.smoothing_derivative_cutoff = 0.01f + in.byte() / 8.0f;
  options.vertical_fov_degrees = 1.0f + in.byte() * (178.0f / 255.0f);
  return options;
}

int64_t firstTimestamp(uint8_t kind) {
  switch (kind % 8) {
    case 0: return 0;
    case 1: return kInt64Min;
    case 2: return kInt64Max - 1000;
    case 3: return -1;
    default: return int64_t{kind} * 1000003;
  }
}

int64_t addSaturated(int64_t a, int64_t b) { return a > kInt64Max - b ? kInt64Max : a + b; }

// The frame's bytes: exact-size heap memory (the sanitizers catch a read just outside it), or for
// the dimension cases memory between unreadable regions as large as itself (a wrapped offset lands
// there, not in some other part of the process).
class FrameBytes {
 public:
  FrameBytes(size_t count, bool guarded) {
    if (guarded) {
      guarded_ = std::make_unique<fltest::GuardedBytes>(count, 0, count);
      data_ = guarded_->data();
    } else {
      heap_.assign(count, 0);
      data_ = heap_.data();
    }
  }
  uint8_t* data() { return data_; }

 private:
  std::vector<uint8_t> heap_;
  std::unique_ptr<fltest::GuardedBytes> guarded_;
  uint8_t* data_ = nullptr;
};

struct FrameShape {
  int32_t width = 1, height = 1;
  int32_t format = FT_PIXEL_BGR;
  int32_t order = FT_ROWS_TOP_DOWN;
  int64_t stride = 3;
  bool dimensionCase = false;
  size_t bytes() const {
    return static_cast<size_t>(stride) * static_cast<size_t>(height - 1) +
           static_cast<size_t>(width) * bytesPerPixel(format);
  }
};

FrameShape shapeFrom(uint8_t sizeClass, uint16_t w, uint16_t h, uint8_t layout, uint8_t padding) {
  FrameShape shape;
  shape.format = layout & 3;
  shape.order = (layout >> 2) & 1;
  if (sizeClass >= 250) {
    // One side from 2^21 - 4096 to beyond 2^22 (any length between), where 32-bit coordinates in
    // 1/1024 pixel wrap.
    const int32_t longSide = (1 << 21) - 4096 + int32_t{w} * 33 + (h >> 2) % 33;
    const int32_t shortSide = 1 + h % 3;
    const bool wide = (layout >> 3) & 1;
    shape.width = wide ? longSide : shortSide;
    shape.height = wide ? shortSide : longSide;
    shape.dimensionCase = true;
  } else {
    const int32_t limit = sizeClass < 160 ? 64 : 480;
    shape.width = 1 + w % limit;
    shape.height = 1 + h % limit;
  }
  const int64_t rowBytes = int64_t{shape.width} * bytesPerPixel(shape.format);
  int64_t spare = padding < 128 ? padding % 9 : int64_t{padding - 127} * 61;
  shape.stride = rowBytes + spare;
  const int64_t limit = shape.dimensionCase ? kMaxDimensionBytes : kMaxOrdinaryBytes;
  if (static_cast<int64_t>(shape.bytes()) > limit) shape.stride = rowBytes;
  return shape;
}

// Fills a frame of `shape` in its layout: a BGR picture (ordinary frames) or the tiled tail bytes
// straight into the buffer (dimension cases, where a picture would cost a copy of the frame).
void fillFrame(const FrameShape& shape, uint8_t mode, uint8_t faceSize, uint8_t faceX, uint8_t faceY,
               uint8_t flatValue, const uint8_t* tail, size_t tailSize, uint8_t* out) {
  const size_t total = shape.bytes();
  if (shape.dimensionCase || mode % 4 == 1 || tailSize == 0) {
    if (mode % 4 == 1 || tailSize == 0) {
      std::memset(out, flatValue, total);
    } else {
      for (size_t i = 0; i < total; i += tailSize) std::memcpy(out + i, tail, std::min(tailSize, total - i));
    }
    return;
  }
  cv::Mat bgr(shape.height, shape.width, CV_8UC3);
  const size_t pictureBytes = bgr.total() * 3;
  for (size_t i = 0; i < pictureBytes; i += tailSize) {
    std::memcpy(bgr.data + i, tail, std::min(tailSize, pictureBytes - i));
  }
  if (mode % 4 >= 2 && !facePhoto.empty()) {
    // Face side from a fifth of the shorter side to twice the longer; anywhere from one side
    // before the frame to its far edge.
    const int shorter = std::min(bgr.cols, bgr.rows), longer = std::max(bgr.cols, bgr.rows);
    const int side = std::max(8, shorter / 5 + int(int64_t(faceSize) * (2 * longer) / 255));
    const int x = -side + int(int64_t(faceX) * (bgr.cols + side) / 255);
    const int y = -side + int(int64_t(faceY) * (bgr.rows + side) / 255);
    const cv::Rect inFrame = cv::Rect(x, y, side, side) & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (!inFrame.empty()) {
      cv::Mat face;
      cv::resize(facePhoto, face, cv::Size(side, side), 0, 0, cv::INTER_AREA);
      face(cv::Rect(inFrame.x - x, inFrame.y - y, inFrame.width, inFrame.height)).copyTo(bgr(inFrame));
    }
  }
  const int32_t channels = bytesPerPixel(shape.format);
  const bool redFirst = shape.format == FT_PIXEL_RGBA || shape.format == FT_PIXEL_RGB;
  for (int32_t y = 0; y < shape.height; ++y) {
    const int32_t memoryRow = shape.order == FT_ROWS_BOTTOM_UP ? shape.height - 1 - y : y;
    uint8_t* row = out + static_cast<size_t>(memoryRow) * static_cast<size_t>(shape.stride);
    const uint8_t* in = bgr.ptr<uint8_t>(y);
    for (int32_t x = 0; x < shape.width; ++x, in += 3, row += channels) {
      row[0] = redFirst ? in[2] : in[0];
      row[1] = in[1];
      row[2] = redFirst ? in[0] : in[2];
      if (channels == 4) row[3] = in[1] ^ 0x5A;
    }
  }
}

// What every input does to one tracker, and what the interface promises about it.
class Session {
 public:
  explicit Session(FtTracker* tracker, const FtOptions& options) : tracker_(tracker), options_(options) {}

  void reset() {
    check(ft_tracker_reset(tracker_) == FT_OK, "ft_tracker_reset failed");
    hasTimestamp_ = false;
    previousIds_.clear();
    previousComplete_ = true;
  }

  int64_t nextTimestamp(int64_t first, uint16_t step) {
    if (!hasTimestamp_) return first;
    if (step == 0xffff) return kInt64Max;
    return addSaturated(lastTimestamp_, int64_t{step} * 1000);
  }

  // A frame the tracker must take.
  void accepted(const FtFrame& frame, int32_t capacity) {
    const bool nullFaces = capacity == 0 && (frame.timestamp_us & 1) != 0;
    std::vector<FtFace> faces(static_cast<size_t>(capacity) + 1);
    std::memset(faces.data(), 0xA7, faces.size() * sizeof(FtFace));
    const std::vector<FtFace> before = faces;
    int32_t count = -7;
    const FtStatus status = ft_tracker_process(tracker_, &frame, nullFaces ? nullptr : faces.data(), capacity, &count);
    check(status == FT_OK, "a valid frame was not tracked");
    check(count >= 0 && count <= capacity, "face_count outside 0..capacity");
    check(count <= options_.max_faces, "more faces than max_faces");
    check(std::memcmp(faces.data() + count, before.data() + count, (faces.size() - count) * sizeof(FtFace)) == 0,
          "a face written past face_count");
    std::set<uint64_t> ids;
    for (int32_t i = 0; i < count; ++i) {
      const FtFace& face = faces[static_cast<size_t>(i)];
      checkFace(face);
      check(ids.insert(face.id).second, "two faces of one frame share an id");
      if (i > 0) check(face.id > faces[static_cast<size_t>(i) - 1].id, "faces not in the order they were taken up");
      if (previousComplete_ && previousIds_.count(face.id) == 0) {
        check(everIds_.count(face.id) == 0, "the id of a face no longer tracked came back");
      }
    }
    // A full capacity may hide faces that go on being tracked: the next frame's ids are then not
    // judged against this one's.
    everIds_.insert(ids.begin(), ids.end());
    previousIds_ = ids;
    previousComplete_ = count < capacity;
    hasTimestamp_ = true;
    lastTimestamp_ = frame.timestamp_us;
  }

  // A call the tracker must refuse with `expected`, leaving everything as it was.
  void refused(const FtFrame* frame, bool nullFaces, int32_t capacity, bool nullCount, FtStatus expected,
               bool nullTracker = false) {
    FtFace canary[2];
    std::memset(canary, 0xA7, sizeof canary);
    FtFace* target = nullFaces ? nullptr : canary;
    int32_t count = -7;
    const FtStatus status =
        ft_tracker_process(nullTracker ? nullptr : tracker_, frame, target, capacity, nullCount ? nullptr : &count);
    check(isStatus(status), "ft_tracker_process returned no FtStatus");
    if (status != expected) {
      std::fprintf(stderr, "expected status %d, got %d\n", int(expected), int(status));
      fail("a refused call gave another status");
    }
    check(count == -7, "a refused call wrote face_count");
    FtFace untouched[2];
    std::memset(untouched, 0xA7, sizeof untouched);
    check(std::memcmp(canary, untouched, sizeof canary) == 0, "a refused call wrote a face");
    if (!nullTracker) {
      check(std::strcmp(ft_tracker_last_error(tracker_), ft_status_message(status)) == 0,
            "ft_tracker_last_error does not name the refusal");
    }
  }

  bool hasTimestamp() const { return hasTimestamp_; }
  int64_t lastTimestamp() const { return lastTimestamp_; }

 private:
  void checkFace(const FtFace& face) const {
    check(face.id >= 1, "a face id below 1");
    check(face.score >= 0.0f && face.score <= 1.0f, "a face score outside [0, 1]");
    check(std::isfinite(face.crop.center_x) && std::isfinite(face.crop.center_y) && std::isfinite(face.crop.size) &&
              std::isfinite(face.crop.rotation_degrees) && face.crop.size > 0.0f,
          "a crop not finite or without a size");
    for (const auto& point : face.points) {
      check(std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2]), "a point not finite");
    }
    check(face.pose.valid == 0 || face.pose.valid == 1, "pose.valid neither 0 nor 1");
    if (options_.pose == 0) check(face.pose.valid == 0, "a pose with pose off");
    if (face.pose.valid == 0) {
      FtPose zero;
      std::memset(&zero, 0, sizeof zero);
      check(std::memcmp(&face.pose, &zero, sizeof zero) == 0, "an invalid pose that is not all zeros");
    } else {
      for (const float value : face.pose.matrix) check(std::isfinite(value), "a pose matrix not finite");
      check(face.pose.matrix[12] == 0.0f && face.pose.matrix[13] == 0.0f && face.pose.matrix[14] == 0.0f &&
                face.pose.matrix[15] == 1.0f,
            "a pose matrix whose bottom row is not 0 0 0 1");
      check(face.pose.yaw_degrees >= -90.0f && face.pose.yaw_degrees <= 90.0f, "yaw outside -90..90");
      check(std::fabs(face.pose.pitch_degrees) <= 180.0f && std::fabs(face.pose.roll_degrees) <= 180.0f,
            "pitch or roll outside -180..180");
    }
    check(face.has_metric_points == 0 || face.has_metric_points == 1, "has_metric_points neither 0 nor 1");
    if (options_.metric_points == 0) check(face.has_metric_points == 0, "metric points that were not asked for");
    if (face.has_metric_points == 1) {
      for (const auto& point : face.metric_points) {
        check(std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2]),
              "a metric point not finite");
      }
    }
  }

  FtTracker* tracker_;
  FtOptions options_;
  bool hasTimestamp_ = false;
  int64_t lastTimestamp_ = 0;
  std::set<uint64_t> previousIds_;  // the ids the latest tracked frame reported
  bool previousComplete_ = true;     // ... and they were all the faces it tracked
  std::set<uint64_t> everIds_;
};

// One refused call on an otherwise valid small frame: each case breaks one promise of the header.
void refusedCall(Session& session, Input& in, uint8_t which, const FtFrame& valid) {
  FtFrame frame = valid;
  const int32_t rowBytes = valid.width * bytesPerPixel(valid.pixel_format);
  const uint32_t any = in.u32();
  switch (which % 13) {
    case 0: session.refused(nullptr, false, 1, false, FT_ERROR_NULL_ARGUMENT); return;
    case 1: session.refused(&frame, false, 1, true, FT_ERROR_NULL_ARGUMENT); return;
    case 2:
      frame.pixels = nullptr;
      session.refused(&frame, false, 1, false, FT_ERROR_NULL_ARGUMENT);
      return;
    case 3: {
      const int32_t capacity = any % 2 ? kInt32Min : -1 - int32_t(any % 1000);
      session.refused(&frame, false, capacity, false, FT_ERROR_CAPACITY);
      return;
    }
    case 4: session.refused(&frame, true, 1 + int32_t(any % FT_MAX_FACES), false, FT_ERROR_CAPACITY); return;
    case 5:
    case 6: {
      const int32_t bad = any % 3 == 0 ? 0 : any % 3 == 1 ? kInt32Min : -1 - int32_t(any >> 2);
      (which % 13 == 5 ? frame.width : frame.height) = bad;
      session.refused(&frame, false, 1, false, FT_ERROR_BAD_FRAME_SIZE);
      return;
    }
    case 7: {
      const int32_t bad[] = {4, -1, kInt32Max, kInt32Min, int32_t(any | 4u)};
      frame.pixel_format = bad[any % 5] >= 0 && bad[any % 5] <= 3 ? 4 : bad[any % 5];
      session.refused(&frame, false, 1, false, FT_ERROR_BAD_PIXEL_FORMAT);
      return;
    }
    case 8: {
      const int32_t bad[] = {2, -1, kInt32Max, kInt32Min, int32_t(any | 2u)};
      frame.row_order = bad[any % 5] == 0 || bad[any % 5] == 1 ? 2 : bad[any % 5];
      session.refused(&frame, false, 1, false, FT_ERROR_BAD_PIXEL_FORMAT);
      return;
    }
    case 9: {
      const int64_t bad[] = {int64_t{rowBytes} - 1, 0, -1, kInt64Min, -int64_t{rowBytes}};
      frame.stride_bytes = bad[any % 5];
      session.refused(&frame, false, 1, false, FT_ERROR_BAD_STRIDE);
      return;
    }
    case 10: {
      // Rows whose span cannot be addressed by any pointer, or spans more than 2^47 bytes.
      frame.height = 3 + int32_t(any % 1000);
      const int64_t beyond[] = {kInt64Max, kInt64Max / (frame.height - 1) + 1,
                                (int64_t{1} << 47) / (frame.height - 1) + 1, int64_t{1} << 48};
      frame.stride_bytes = beyond[(any >> 10) % 4];
      session.refused(&frame, false, 1, false, FT_ERROR_BAD_FRAME_SIZE);
      return;
    }
    case 11:
      if (session.hasTimestamp() && session.lastTimestamp() > kInt64Min) {
        frame.timestamp_us = any % 2 ? kInt64Min : session.lastTimestamp() - 1 - int64_t(any % 100000);
        if (frame.timestamp_us > session.lastTimestamp()) frame.timestamp_us = kInt64Min;
        session.refused(&frame, false, 1, false, FT_ERROR_TIMESTAMP);
      }
      return;
    default: session.refused(&frame, false, 1, false, FT_ERROR_NULL_ARGUMENT, true); return;
  }
}

struct TrackerDeleter {
  void operator()(FtTracker* tracker) const { ft_tracker_destroy(tracker); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  facePhoto = cv::imread(FL_FUZZ_FACE_PHOTO, cv::IMREAD_COLOR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const FtOptions options = optionsFrom(in);
  FtTracker* created = reinterpret_cast<FtTracker*>(&in);  // must come back NULL on failure
  const FtStatus status = ft_tracker_create(&options, &created);
  check(isStatus(status), "ft_tracker_create returned no FtStatus");
  if (status != FT_OK) {
    check(status == FT_ERROR_BAD_OPTIONS, "options refused with a status other than FT_ERROR_BAD_OPTIONS");
    check(created == nullptr, "a refused create left the tracker pointer set");
    check(ft_tracker_last_error(nullptr)[0] != '\0', "a refused create left no error text");
    return 0;
  }
  std::unique_ptr<FtTracker, TrackerDeleter> tracker(created);
  Session session(created, options);
  const uint8_t frames = 1 + in.byte() % 4;
  const int64_t first = firstTimestamp(in.byte());
  // The frame headers come first, the pixel bytes after all of them.
  uint8_t headers[4][16];
  for (uint8_t f = 0; f < frames; ++f) in.bytes(headers[f], 16);
  const uint8_t* tail = in.data + std::min(in.at, in.size);
  const size_t tailSize = in.size > in.at ? in.size - in.at : 0;
  Input tailInput{tail, tailSize};
  for (uint8_t f = 0; f < frames; ++f) {
    const uint8_t* h = headers[f];
    const uint8_t what = h[0] % 16;
    const FrameShape shape =
        shapeFrom(h[2], uint16_t(h[3] | (h[4] << 8)), uint16_t(h[5] | (h[6] << 8)), h[7], h[8]);
    FrameBytes bytes(shape.bytes(), shape.dimensionCase);
    fillFrame(shape, h[9], h[10], h[11], h[12], h[13], tail, tailSize, bytes.data());
    FtFrame frame{};
    frame.pixels = bytes.data();
    frame.width = shape.width;
    frame.height = shape.height;
    frame.stride_bytes = shape.stride;
    frame.pixel_format = shape.format;
    frame.row_order = shape.order;
    frame.timestamp_us = session.nextTimestamp(first, uint16_t(h[14] | (h[15] << 8)));
    if (what >= 13) {
      refusedCall(session, tailInput, h[1], frame);
      continue;
    }
    if (what == 12) session.reset();
    if (!session.hasTimestamp()) frame.timestamp_us = first;
    session.accepted(frame, h[1] % (FT_MAX_FACES + 3));
  }
  return 0;
}
