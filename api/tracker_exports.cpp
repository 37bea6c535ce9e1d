// The tracker library's exported functions: the C boundary. Nothing thrown inside leaves it, and a
// call that fails writes nothing the caller handed over.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "face_tracker.h"
#include "facetracker.h"
#include "landmark_tables.h"
#include "tracker_arguments.h"
#include "tracker_results.h"

// The header maps ft_options_default to ft_options_init for the programs compiled against it; the
// library also defines the function of that name, for programs compiled against the first header.
#undef ft_options_default

// What the C handle points to. lastError refers to the string literals of statusText, so it owns
// nothing and the text outlives the tracker. Each failure replaces it; neither a later success nor
// a reset clears it.
struct FtTracker {
  std::unique_ptr<fl::FaceTracker> tracker;
  const char* lastError = "";
};

namespace {

// The text of this thread's latest failed create, for ft_tracker_last_error(NULL): a status text,
// or the refused option's own text kept in createRefusal.
thread_local const char* createError = "";
thread_local char createRefusal[sizeof(fl::OptionRefusal::text)];

// Stores only a pointer to a fixed text and allocates nothing, so it also works from the catch
// blocks after memory has run out.
FtStatus failCreate(FtStatus status) {
  createError = fl::statusText(status);
  return status;
}

FtStatus failCreate(const fl::OptionRefusal& refusal) {
  std::memcpy(createRefusal, refusal.text, sizeof createRefusal);
  createError = createRefusal;
  return FT_ERROR_BAD_OPTIONS;
}

// An enum argument as the number the caller passed. A C caller may pass any int, and in C++
// reading a value outside the enum's range as the enum is undefined, so it is read as its bytes.
template <typename Enum>
int32_t enumArgument(const Enum& argument) {
  static_assert(sizeof(Enum) == sizeof(int32_t), "the interface's enums are passed as int");
  int32_t value;
  std::memcpy(&value, &argument, sizeof value);
  return value;
}

// Needs a non-null tracker; the exported function checks that before it gets here.
FtStatus fail(FtTracker* tracker, FtStatus status) {
  tracker->lastError = fl::statusText(status);
  return status;
}

// Every option at its default, struct_size that of this header's FtOptions.
FtOptions defaultOptions() {
  FtOptions options{};
  const fl::TrackerSettings defaults;
  options.struct_size = sizeof(FtOptions);
  options.max_faces = defaults.maxFaces;
  options.detection_interval = defaults.detectionInterval;
  options.presence_threshold = defaults.presenceThreshold;
  options.same_face_iou = defaults.sameFaceIou;
  options.still_images = defaults.stillImages ? 1 : 0;
  options.rotated_detection = defaults.rotatedDetection ? 1 : 0;
  options.smoothing = defaults.smoothing ? 1 : 0;
  options.smoothing_min_cutoff = defaults.filter.minCutoff;
  options.smoothing_beta = defaults.filter.beta;
  options.smoothing_derivative_cutoff = defaults.filter.derivativeCutoff;
  options.pose = 1;
  options.metric_points = 0;
  options.vertical_fov_degrees = 63.0f;
  options.cut_threshold = defaults.cutThreshold;
  return options;
}

FtStatus createTracker(const FtOptions* options, FtTracker** tracker) {
  if (options == nullptr) return failCreate(FT_ERROR_NULL_ARGUMENT);
  // Only the bytes of the version the caller names are read: an earlier, shorter version's options
  // are copied over the defaults, so that the options it lacks keep them.
  uint32_t structSize = 0;
  std::memcpy(&structSize, options, sizeof structSize);
  FtOptions given = defaultOptions();
  if (fl::optionsSizeKnown(structSize)) {
    std::memcpy(&given, options, structSize);
  } else {
    given.struct_size = structSize;
  }
  fl::TrackerSettings settings;
  fl::OptionRefusal refusal;
  if (fl::trackerSettingsFromOptions(given, settings, refusal) != FT_OK) return failCreate(refusal);
  auto created = std::make_unique<FtTracker>();
  created->tracker = std::make_unique<fl::FaceTracker>(settings);
  if (!created->tracker->networksLoaded()) return failCreate(FT_ERROR_NETWORK);
  *tracker = created.release();
  return FT_OK;
}

// The arguments and the timestamp are checked before process() runs, and the face count and faces
// are written only after it reports Done.
FtStatus processFrame(FtTracker* tracker, const FtFrame* frame, FtFace* faces, int32_t capacity,
                      int32_t* faceCount) {
  if (frame == nullptr || faceCount == nullptr) return fail(tracker, FT_ERROR_NULL_ARGUMENT);
  // Null `faces` with capacity 0 is allowed: the frame is still tracked and the count comes back
  // as 0.
  if (capacity < 0 || (faces == nullptr && capacity > 0)) return fail(tracker, FT_ERROR_CAPACITY);
  fl::PixelSource source;
  const FtStatus checked = fl::pixelSourceFromFrame(*frame, source);
  if (checked != FT_OK) return fail(tracker, checked);
  // Asked apart from process(), so a time out of order gets its own status and not the network's.
  if (!tracker->tracker->acceptsTimestamp(frame->timestamp_us)) return fail(tracker, FT_ERROR_TIMESTAMP);
  if (tracker->tracker->process(source, frame->timestamp_us) != fl::TrackStatus::Done) {
    return fail(tracker, FT_ERROR_NETWORK);
  }
  *faceCount = fl::writeTrackedFaces(tracker->tracker->state(), faces, capacity);
  return FT_OK;
}

}  // namespace

extern "C" {

FT_EXPORT FtStatus FT_CALL ft_options_init(FtOptions* options, uint32_t struct_size) {
  if (options == nullptr) return FT_ERROR_NULL_ARGUMENT;
  if (!fl::optionsSizeKnown(struct_size)) return FT_ERROR_BAD_OPTIONS;
  FtOptions filled = defaultOptions();
  filled.struct_size = struct_size;
  // Only the caller's version of the struct is written: a shorter one ends before the later fields.
  std::memcpy(options, &filled, struct_size);
  return FT_OK;
}

// What programs built against the first header call: their FtOptions is FT_OPTIONS_SIZE_V1 bytes.
FT_EXPORT FtStatus FT_CALL ft_options_default(FtOptions* options) {
  return ft_options_init(options, FT_OPTIONS_SIZE_V1);
}

FT_EXPORT FtStatus FT_CALL ft_tracker_create(const FtOptions* options, FtTracker** tracker) {
  if (tracker == nullptr) return failCreate(FT_ERROR_NULL_ARGUMENT);
  *tracker = nullptr;
  try {
    return createTracker(options, tracker);
  } catch (const std::bad_alloc&) {
    return failCreate(FT_ERROR_INTERNAL);
  } catch (...) {
    return failCreate(FT_ERROR_INTERNAL);
  }
}

FT_EXPORT FtStatus FT_CALL ft_tracker_process(FtTracker* tracker, const FtFrame* frame, FtFace* faces, int32_t capacity,
                                              int32_t* face_count) {
  if (tracker == nullptr) return FT_ERROR_NULL_ARGUMENT;
  try {
    return processFrame(tracker, frame, faces, capacity, face_count);
  } catch (...) {
    return fail(tracker, FT_ERROR_INTERNAL);
  }
}

FT_EXPORT FtStatus FT_CALL ft_tracker_reset(FtTracker* tracker) {
  if (tracker == nullptr) return FT_ERROR_NULL_ARGUMENT;
  tracker->tracker->reset();
  return FT_OK;
}

FT_EXPORT void FT_CALL ft_tracker_destroy(FtTracker* tracker) { delete tracker; }

FT_EXPORT const char* FT_CALL ft_tracker_last_error(const FtTracker* tracker) {
  return tracker == nullptr ? createError : tracker->lastError;
}

FT_EXPORT const char* FT_CALL ft_status_message(FtStatus status) { return fl::statusText(enumArgument(status)); }

FT_EXPORT FtStatus FT_CALL ft_region_indices(FtRegion region, const int32_t** indices, int32_t* count) {
  if (indices == nullptr || count == nullptr) return FT_ERROR_NULL_ARGUMENT;
  switch (enumArgument(region)) {
    case FT_REGION_CONTOUR: *indices = fl::kContourIndices.data(); *count = fl::kContourCount; return FT_OK;
    case FT_REGION_LEFT_BROW: *indices = fl::kLeftBrowIndices.data(); *count = fl::kLeftBrowCount; return FT_OK;
    case FT_REGION_RIGHT_BROW: *indices = fl::kRightBrowIndices.data(); *count = fl::kRightBrowCount; return FT_OK;
    case FT_REGION_LEFT_EYE: *indices = fl::kLeftEyeIndices.data(); *count = fl::kLeftEyeCount; return FT_OK;
    case FT_REGION_RIGHT_EYE: *indices = fl::kRightEyeIndices.data(); *count = fl::kRightEyeCount; return FT_OK;
    case FT_REGION_LEFT_EYE_AREA:
      *indices = fl::kLeftEyeAreaIndices.data(); *count = fl::kLeftEyeAreaCount; return FT_OK;
    case FT_REGION_RIGHT_EYE_AREA:
      *indices = fl::kRightEyeAreaIndices.data(); *count = fl::kRightEyeAreaCount; return FT_OK;
    case FT_REGION_NOSE: *indices = fl::kNoseIndices.data(); *count = fl::kNoseCount; return FT_OK;
    case FT_REGION_LIPS: *indices = fl::kLipsIndices.data(); *count = fl::kLipsCount; return FT_OK;
    default: return FT_ERROR_BAD_OPTIONS;
  }
}

}  // extern "C"
