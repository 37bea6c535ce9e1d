#include "tracker_arguments.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace fl {

namespace {

// Each check passes, or names the option, its value and what it may be in `refusal` (the words of
// the command line's range errors) and fails.
bool refuse(OptionRefusal& refusal, const char* name, const char* value, const char* range) {
  std::snprintf(refusal.text, sizeof refusal.text, "%s: value %s %s", name, value, range);
  return false;
}

bool intWithin(OptionRefusal& refusal, const char* name, int32_t value, int32_t low, int32_t high) {
  if (value >= low && value <= high) return true;
  char shown[16], range[48];
  std::snprintf(shown, sizeof shown, "%d", value);
  std::snprintf(range, sizeof range, "not in range %d to %d", low, high);
  return refuse(refusal, name, shown, range);
}

bool isFlag(OptionRefusal& refusal, const char* name, int32_t value) { return intWithin(refusal, name, value, 0, 1); }

// low <= value <= high, or low < value < high when `open`; NaN never is.
bool floatWithin(OptionRefusal& refusal, const char* name, float value, float low, float high, bool open) {
  if (open ? value > low && value < high : value >= low && value <= high) return true;
  char shown[32], range[64];
  std::snprintf(shown, sizeof shown, "%.9g", static_cast<double>(value));
  std::snprintf(range, sizeof range, "not in range %g to %g%s", static_cast<double>(low), static_cast<double>(high),
                open ? " (both excluded)" : "");
  return refuse(refusal, name, shown, range);
}

// A finite value above low, or from low on when `lowIncluded`; NaN never is.
bool finiteAbove(OptionRefusal& refusal, const char* name, float value, float low, bool lowIncluded) {
  if ((lowIncluded ? value >= low : value > low) && std::isfinite(value)) return true;
  char shown[32], range[64];
  std::snprintf(shown, sizeof shown, "%.9g", static_cast<double>(value));
  std::snprintf(range, sizeof range, "is not a finite number %s %g", lowIncluded ? "of at least" : "above",
                static_cast<double>(low));
  return refuse(refusal, name, shown, range);
}

static_assert(offsetof(FtOptions, cut_threshold) == FT_OPTIONS_SIZE_V1, "the first version ends where cut_threshold starts");

bool sizeKnown(OptionRefusal& refusal, uint32_t structSize) {
  if (optionsSizeKnown(structSize)) return true;
  char shown[16], range[64];
  std::snprintf(shown, sizeof shown, "%u", structSize);
  std::snprintf(range, sizeof range, "is not sizeof(FtOptions), %u, nor FT_OPTIONS_SIZE_V1, %u",
                static_cast<unsigned>(sizeof(FtOptions)), FT_OPTIONS_SIZE_V1);
  return refuse(refusal, "struct_size", shown, range);
}

bool metricPointsHavePose(OptionRefusal& refusal, int32_t metricPoints, int32_t pose) {
  return metricPoints == 0 || pose == 1 || refuse(refusal, "metric_points", "1", "needs pose 1");
}

// The most bytes one frame may span: 2^47 (128 TiB), all of user space on x86-64 and at most half
// of it on aarch64, so that no frame a host really holds comes near it and every offset within a
// frame fits in 64 bits many times over. On a 32-bit system, what ptrdiff_t holds.
constexpr int64_t kMaxFrameSpan =
    sizeof(void*) >= 8 ? int64_t{1} << 47 : static_cast<int64_t>(std::numeric_limits<ptrdiff_t>::max());

}  // namespace

bool optionsSizeKnown(uint32_t structSize) { return structSize == sizeof(FtOptions) || structSize == FT_OPTIONS_SIZE_V1; }

FtStatus trackerSettingsFromOptions(const FtOptions& options, TrackerSettings& settings, OptionRefusal& refusal) {
  OptionRefusal& r = refusal;
  const bool valid =
      sizeKnown(r, options.struct_size) && intWithin(r, "max_faces", options.max_faces, 1, FT_MAX_FACES) &&
      intWithin(r, "detection_interval", options.detection_interval, 1, std::numeric_limits<int32_t>::max()) &&
      floatWithin(r, "presence_threshold", options.presence_threshold, 0.0f, 1.0f, false) &&
      floatWithin(r, "same_face_iou", options.same_face_iou, 0.0f, 1.0f, false) &&
      isFlag(r, "still_images", options.still_images) && isFlag(r, "rotated_detection", options.rotated_detection) &&
      isFlag(r, "smoothing", options.smoothing) &&
      finiteAbove(r, "smoothing_min_cutoff", options.smoothing_min_cutoff, 0.0f, false) &&
      finiteAbove(r, "smoothing_beta", options.smoothing_beta, 0.0f, true) &&
      finiteAbove(r, "smoothing_derivative_cutoff", options.smoothing_derivative_cutoff, 0.0f, false) &&
      isFlag(r, "pose", options.pose) && isFlag(r, "metric_points", options.metric_points) &&
      metricPointsHavePose(r, options.metric_points, options.pose) &&
      floatWithin(r, "vertical_fov_degrees", options.vertical_fov_degrees, 0.0f, 180.0f, true) &&
      (options.struct_size < sizeof(FtOptions) || floatWithin(r, "cut_threshold", options.cut_threshold, 0.0f, 1.0f, false));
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
  settings.cutThreshold = options.struct_size < sizeof(FtOptions) ? TrackerSettings{}.cutThreshold : options.cut_threshold;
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
    default: return FT_ERROR_BAD_PIXEL_FORMAT;
  }
  const int64_t rowBytes = static_cast<int64_t>(frame.width) * bytesPerPixel(layout);
  if (frame.stride_bytes < rowBytes) return FT_ERROR_BAD_STRIDE;
  // From the start of the first row in memory (the picture's bottom row when bottom-up) to the end
  // of the last: a span a process can address, which does not run past the end of the address
  // space from `pixels`. The stride is compared before it multiplies, so nothing here overflows.
  const int64_t rowsBefore = static_cast<int64_t>(frame.height) - 1;
  if (rowBytes > kMaxFrameSpan || (rowsBefore > 0 && frame.stride_bytes > (kMaxFrameSpan - rowBytes) / rowsBefore)) {
    return FT_ERROR_BAD_FRAME_SIZE;
  }
  const uint64_t span = static_cast<uint64_t>(frame.stride_bytes * rowsBefore + rowBytes);
  if (span > static_cast<uint64_t>(UINTPTR_MAX - reinterpret_cast<uintptr_t>(frame.pixels))) {
    return FT_ERROR_BAD_FRAME_SIZE;
  }
  source = makePixelSource(frame.pixels, frame.width, frame.height, frame.stride_bytes, layout, order);
  return FT_OK;
}

const char* statusText(int32_t status) {
  switch (status) {
    case FT_OK: return "no error";
    case FT_ERROR_NULL_ARGUMENT: return "a pointer argument is NULL";
    case FT_ERROR_BAD_OPTIONS: return "an option is out of its range, or struct_size is not a size of FtOptions";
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
