/*
 * Checks what a caller passes through the C interface and translates it into the tracker's own
 * types. Both converters finish their checks before they assign the output, so a refused argument
 * leaves it as it was, and the reason comes back as an FtStatus. statusText turns that status into
 * a string literal, which nobody has to free.
 */
#include "tracker_arguments.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace fl {

namespace {

// Options carry flags as integers; a value such as 2 is refused, not read as true.
bool isFlag(int32_t value) { return value == 0 || value == 1; }
bool within(float value, float low, float high) { return value >= low && value <= high; }  // false for NaN
// NaN fails the comparison and infinity fails isfinite.
bool positiveFinite(float value) { return value > 0.0f && std::isfinite(value); }
bool nonNegativeFinite(float value) { return value >= 0.0f && std::isfinite(value); }

}  // namespace

FtStatus trackerSettingsFromOptions(const FtOptions& options, TrackerSettings& settings) {
  // Tested first, because with another struct layout the fields read below would lie at other
  // places.
  if (options.struct_size != sizeof(FtOptions)) return FT_ERROR_BAD_OPTIONS;
  // Each float test is written so that NaN fails it. Metric points need the pose, so metric_points
  // 1 with pose 0 is refused. The threshold and the overlap may be exactly 0 or 1, while the field
  // of view must lie strictly between 0 and 180 degrees.
  const bool valid = options.max_faces >= 1 && options.max_faces <= FT_MAX_FACES &&
                     options.detection_interval >= 1 && within(options.presence_threshold, 0.0f, 1.0f) &&
                     within(options.same_face_iou, 0.0f, 1.0f) && isFlag(options.still_images) &&
                     isFlag(options.rotated_detection) && isFlag(options.smoothing) &&
                     positiveFinite(options.smoothing_min_cutoff) && nonNegativeFinite(options.smoothing_beta) &&
                     positiveFinite(options.smoothing_derivative_cutoff) && isFlag(options.pose) &&
                     isFlag(options.metric_points) && (options.metric_points == 0 || options.pose == 1) &&
                     options.vertical_fov_degrees > 0.0f && options.vertical_fov_degrees < 180.0f;
  if (!valid) return FT_ERROR_BAD_OPTIONS;
  static_assert(FT_MAX_FACES <= kMaxTrackedFaces, "the tracker holds every face the interface allows");
  settings.maxFaces = options.max_faces;
  settings.detectionInterval = options.detection_interval;
  settings.presenceThreshold = options.presence_threshold;
  settings.sameFaceIou = options.same_face_iou;
  settings.stillImages = options.still_images == 1;
  settings.rotatedDetection = options.rotated_detection == 1;
  settings.smoothing = options.smoothing == 1;
  settings.filter.minCutoff = options.smoothing_min_cutoff;
  settings.filter.beta = options.smoothing_beta;
  settings.filter.derivativeCutoff = options.smoothing_derivative_cutoff;
  settings.pose = options.pose == 1;
  settings.metricPoints = options.metric_points == 1;
  settings.verticalFovDegrees = options.vertical_fov_degrees;
  return FT_OK;
}

FtStatus pixelSourceFromFrame(const FtFrame& frame, PixelSource& source) {
  if (frame.pixels == nullptr) return FT_ERROR_NULL_ARGUMENT;
  if (frame.width <= 0 || frame.height <= 0) return FT_ERROR_BAD_FRAME_SIZE;
  PixelLayout layout;
  switch (frame.pixel_format) {
    case FT_PIXEL_BGRA: layout = PixelLayout::BGRA; break;
    case FT_PIXEL_RGBA: layout = PixelLayout::RGBA; break;
    case FT_PIXEL_BGR: layout = PixelLayout::BGR; break;
    case FT_PIXEL_RGB: layout = PixelLayout::RGB; break;
    default: return FT_ERROR_BAD_PIXEL_FORMAT;
  }
  RowOrder order;
  switch (frame.row_order) {
    case FT_ROWS_TOP_DOWN: order = RowOrder::TopDown; break;
    case FT_ROWS_BOTTOM_UP: order = RowOrder::BottomUp; break;
    // Shares the pixel format's status, whose text names both fields.
    default: return FT_ERROR_BAD_PIXEL_FORMAT;
  }
  // Widened before multiplying: a width of 1000000000 at 4 bytes gives 4000000000, more than 32
  // signed bits hold.
  const int64_t rowBytes = static_cast<int64_t>(frame.width) * bytesPerPixel(layout);
  // This refuses zero and negative strides too, since rowBytes is positive; bottom-up pictures are
  // given through row_order instead.
  if (frame.stride_bytes < rowBytes) return FT_ERROR_BAD_STRIDE;
  // The rows before the last one, then the last one, must lie within what a pointer can span.
  const int64_t limit = std::numeric_limits<ptrdiff_t>::max();
  // Dividing the limit keeps the test itself from overflowing, as stride times rows could. A frame
  // of one row divides by 1 instead of 0.
  if (frame.stride_bytes > (limit - rowBytes) / (frame.height > 1 ? frame.height - 1 : 1)) {
    return FT_ERROR_BAD_FRAME_SIZE;
  }
  // The last row counts without its padding: 640 x 480 BGRA with a stride of 2600 spans 2600 x 479
  // + 2560 = 1247960 bytes.
  const uint64_t extent = static_cast<uint64_t>(frame.stride_bytes) * static_cast<uint64_t>(frame.height - 1) +
                          static_cast<uint64_t>(rowBytes);
  // The bytes must end before the address space does, or the address of a later row would wrap
  // around.
  if (extent > static_cast<uint64_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(frame.pixels))) {
    return FT_ERROR_BAD_FRAME_SIZE;
  }
  source = makePixelSource(frame.pixels, frame.width, frame.height, frame.stride_bytes, layout, order);
  return FT_OK;
}

// A number outside the listed statuses leaves the switch and gets the last text, so the result is
// never null.
const char* statusText(FtStatus status) {
  switch (status) {
    case FT_OK: return "no error";
    case FT_ERROR_NULL_ARGUMENT: return "a pointer argument is NULL";
    case FT_ERROR_BAD_OPTIONS: return "an option is out of its range, or struct_size is not sizeof(FtOptions)";
    case FT_ERROR_BAD_FRAME_SIZE: return "frame width or height is not positive, or the frame's bytes cannot be addressed";
    case FT_ERROR_BAD_STRIDE: return "frame stride_bytes is shorter than one row of pixels";
    case FT_ERROR_BAD_PIXEL_FORMAT: return "frame pixel_format or row_order is not one of the header's values";
    case FT_ERROR_TIMESTAMP: return "frame timestamp_us is earlier than the previous frame's";
    case FT_ERROR_NETWORK: return "a network could not be loaded or did not run";
    case FT_ERROR_INTERNAL: return "out of memory or another failure inside the library";
    case FT_ERROR_CAPACITY: return "capacity is negative, or faces is NULL with a capacity above 0";
  }
  return "unknown status";
}

}  // namespace fl
