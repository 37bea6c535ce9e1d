// The tracker library through its C interface: options, bad arguments, pixel layouts, ids and
// several faces, on real photos.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "enum_arguments.h"
#include "tracker_frames.h"

namespace {

using fttest::defaultOptions;
using fttest::frameOf;
using fttest::makeTracker;
using fttest::track;

// The local static reads the photo on the first call and keeps it for the rest of the run, an
// empty image included. The tests share this one image, so they must not write into its pixels.
const cv::Mat& portrait() {
  static const cv::Mat photo = fttest::readPhoto(fttest::projectPhoto("5.jpg"));
  return photo;
}

TEST(TrackerOptions, DefaultsAreDocumentedValues) {
  FtOptions options;
  std::memset(&options, 0xCD, sizeof(options));
  ASSERT_EQ(ft_options_default(&options), FT_OK);
  EXPECT_EQ(options.struct_size, sizeof(FtOptions));
  EXPECT_EQ(options.max_faces, 1);
  EXPECT_EQ(options.detection_interval, 10);
  EXPECT_FLOAT_EQ(options.presence_threshold, 0.5f);
  EXPECT_FLOAT_EQ(options.same_face_iou, 0.5f);
  EXPECT_EQ(options.still_images, 0);
  EXPECT_EQ(options.rotated_detection, 1);
  EXPECT_EQ(options.smoothing, 1);
  EXPECT_FLOAT_EQ(options.smoothing_min_cutoff, 0.05f);
  EXPECT_FLOAT_EQ(options.smoothing_beta, 15.0f);
  EXPECT_FLOAT_EQ(options.smoothing_derivative_cutoff, 2.0f);
  EXPECT_EQ(options.pose, 1);
  EXPECT_EQ(options.metric_points, 0);
  EXPECT_FLOAT_EQ(options.vertical_fov_degrees, 63.0f);
  EXPECT_FLOAT_EQ(options.cut_threshold, 0.15f);
  EXPECT_EQ(ft_options_default(nullptr), FT_ERROR_NULL_ARGUMENT);
}

// A caller built against the first version of the struct hands over FT_OPTIONS_SIZE_V1 bytes: the
// tracker reads no byte past them and tracks as one made with the defaults of the options it lacks.
// A program built against the first header has a FtOptions of FT_OPTIONS_SIZE_V1 bytes and calls the
// library's ft_options_default by that name: nothing past its struct may be written. The header's
// ft_options_default is ft_options_init with the whole struct; ft_options_init writes exactly the
// size it is given, or nothing for a size it does not know.
TEST(TrackerOptions, DefaultsAreWrittenIntoTheCallersVersionOfTheStructOnly) {
  struct Case {
    const char* what;
    FtStatus (*fill)(FtOptions*);
    FtStatus status;
    size_t written;
  };
  const Case cases[] = {
      {"the first version's function", [](FtOptions* o) { return (ft_options_default)(o); }, FT_OK, FT_OPTIONS_SIZE_V1},
      {"the header's ft_options_default", [](FtOptions* o) { return ft_options_default(o); }, FT_OK, sizeof(FtOptions)},
      {"init, first version", [](FtOptions* o) { return ft_options_init(o, FT_OPTIONS_SIZE_V1); }, FT_OK,
       FT_OPTIONS_SIZE_V1},
      {"init, unknown size", [](FtOptions* o) { return ft_options_init(o, 12); }, FT_ERROR_BAD_OPTIONS, 0},
      {"init, larger than this header's",
       [](FtOptions* o) { return ft_options_init(o, uint32_t(sizeof(FtOptions) + 4)); }, FT_ERROR_BAD_OPTIONS, 0},
  };
  FtOptions full;
  ASSERT_EQ(ft_options_init(&full, sizeof full), FT_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char bytes[sizeof(FtOptions) + 16];
    std::memset(bytes, 0xA5, sizeof bytes);
    FtOptions* options = reinterpret_cast<FtOptions*>(bytes);
    ASSERT_EQ(c.fill(options), c.status);
    for (size_t i = c.written; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i << " written";
    if (c.written == 0) continue;
    EXPECT_EQ(options->struct_size, c.written);
    // The fields that fit are the defaults, and the tracker takes them.
    EXPECT_EQ(std::memcmp(bytes + sizeof(uint32_t), reinterpret_cast<const unsigned char*>(&full) + sizeof(uint32_t),
                          c.written - sizeof(uint32_t)),
              0);
    FtTracker* tracker = nullptr;
    ASSERT_EQ(ft_tracker_create(options, &tracker), FT_OK);
    ft_tracker_destroy(tracker);
  }
}

TEST(TrackerOptions, TheFirstVersionOfTheOptionsIsRead) {
  FtOptions current = defaultOptions();
  current.max_faces = 2;
  std::vector<uint8_t> firstVersion(FT_OPTIONS_SIZE_V1);
  std::memcpy(firstVersion.data(), &current, FT_OPTIONS_SIZE_V1);
  uint32_t size = FT_OPTIONS_SIZE_V1;
  std::memcpy(firstVersion.data(), &size, sizeof size);
  FtTracker* raw = nullptr;
  ASSERT_EQ(ft_tracker_create(reinterpret_cast<const FtOptions*>(firstVersion.data()), &raw), FT_OK);
  fttest::TrackerHandle old(raw);
  auto now = makeTracker(current);
  ASSERT_TRUE(now);
  for (int i = 0; i < 2; ++i) {
    const auto a = track(old.get(), frameOf(portrait(), i * 33333));
    const auto b = track(now.get(), frameOf(portrait(), i * 33333));
    ASSERT_EQ(a.status, FT_OK);
    EXPECT_TRUE(fttest::sameFaces(a.faces, b.faces)) << "frame " << i;
  }
}

// Each refusal names the option, the value and what it may be, as the command line does.
TEST(TrackerOptions, OutOfRangeOptionsAreRefusedByName) {
  struct Case {
    const char* message;
    void (*change)(FtOptions&);
  };
  const Case cases[] = {
      {"struct_size: value 52 is not sizeof(FtOptions), 60, nor FT_OPTIONS_SIZE_V1, 56",
       [](FtOptions& o) { o.struct_size = FT_OPTIONS_SIZE_V1 - 4; }},
      {"struct_size: value 64 is not sizeof(FtOptions), 60, nor FT_OPTIONS_SIZE_V1, 56",
       [](FtOptions& o) { o.struct_size = sizeof(FtOptions) + 4; }},
      {"max_faces: value 0 not in range 1 to 16", [](FtOptions& o) { o.max_faces = 0; }},
      {"max_faces: value 17 not in range 1 to 16", [](FtOptions& o) { o.max_faces = FT_MAX_FACES + 1; }},
      {"detection_interval: value 0 not in range 1 to 2147483647", [](FtOptions& o) { o.detection_interval = 0; }},
      {"presence_threshold: value 1.5 not in range 0 to 1", [](FtOptions& o) { o.presence_threshold = 1.5f; }},
      {"presence_threshold: value nan not in range 0 to 1", [](FtOptions& o) { o.presence_threshold = NAN; }},
      {"same_face_iou: value -0.100000001 not in range 0 to 1", [](FtOptions& o) { o.same_face_iou = -0.1f; }},
      {"still_images: value 2 not in range 0 to 1", [](FtOptions& o) { o.still_images = 2; }},
      {"rotated_detection: value -1 not in range 0 to 1", [](FtOptions& o) { o.rotated_detection = -1; }},
      {"smoothing: value 7 not in range 0 to 1", [](FtOptions& o) { o.smoothing = 7; }},
      {"smoothing_min_cutoff: value 0 is not a finite number above 0",
       [](FtOptions& o) { o.smoothing_min_cutoff = 0.0f; }},
      {"smoothing_beta: value -1 is not a finite number of at least 0", [](FtOptions& o) { o.smoothing_beta = -1.0f; }},
      {"smoothing_derivative_cutoff: value inf is not a finite number above 0",
       [](FtOptions& o) { o.smoothing_derivative_cutoff = INFINITY; }},
      {"pose: value 3 not in range 0 to 1", [](FtOptions& o) { o.pose = 3; }},
      {"metric_points: value 1 needs pose 1", [](FtOptions& o) { o.pose = 0, o.metric_points = 1; }},
      {"vertical_fov_degrees: value 180 not in range 0 to 180 (both excluded)",
       [](FtOptions& o) { o.vertical_fov_degrees = 180.0f; }},
      {"cut_threshold: value 1.5 not in range 0 to 1", [](FtOptions& o) { o.cut_threshold = 1.5f; }},
      {"cut_threshold: value nan not in range 0 to 1", [](FtOptions& o) { o.cut_threshold = NAN; }},
      // Only the first of several is named.
      {"max_faces: value -3 not in range 1 to 16", [](FtOptions& o) { o.max_faces = -3, o.pose = 9; }},
  };
  for (const Case& c : cases) {
    FtOptions options = defaultOptions();
    c.change(options);
    FtTracker* tracker = reinterpret_cast<FtTracker*>(&options);  // must come back NULL
    EXPECT_EQ(ft_tracker_create(&options, &tracker), FT_ERROR_BAD_OPTIONS) << c.message;
    EXPECT_EQ(tracker, nullptr) << c.message;
    EXPECT_STREQ(ft_tracker_last_error(nullptr), c.message);
  }
  // A create that fails otherwise says so in the status's own words.
  FtTracker* tracker = nullptr;
  EXPECT_EQ(ft_tracker_create(nullptr, &tracker), FT_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(ft_tracker_last_error(nullptr), ft_status_message(FT_ERROR_NULL_ARGUMENT));
  const FtOptions options = defaultOptions();
  EXPECT_EQ(ft_tracker_create(&options, nullptr), FT_ERROR_NULL_ARGUMENT);
}

// Each bad call gets its code, writes nothing, and the tracker goes on exactly as if it had not
// been made: its next frames equal those of a tracker that never saw the bad calls.
TEST(TrackerArguments, BadCallsTouchNothingAndLeaveTheTrackerUsable) {
  const cv::Mat& photo = portrait();
  ASSERT_FALSE(photo.empty());
  auto tracker = makeTracker(defaultOptions());
  auto reference = makeTracker(defaultOptions());
  ASSERT_TRUE(tracker && reference);

  const FtFrame good = frameOf(photo, 1000000);
  ASSERT_EQ(track(tracker.get(), good).status, FT_OK);
  ASSERT_EQ(track(reference.get(), good).status, FT_OK);

  struct Case {
    const char* name;
    FtStatus expected;
    void (*change)(FtFrame&);
  };
  const Case cases[] = {
      {"pixels NULL", FT_ERROR_NULL_ARGUMENT, [](FtFrame& f) { f.pixels = nullptr; }},
      {"width 0", FT_ERROR_BAD_FRAME_SIZE, [](FtFrame& f) { f.width = 0; }},
      {"height negative", FT_ERROR_BAD_FRAME_SIZE, [](FtFrame& f) { f.height = -4; }},
      {"stride one byte short", FT_ERROR_BAD_STRIDE, [](FtFrame& f) { f.stride_bytes = f.width * 3 - 1; }},
      {"stride negative", FT_ERROR_BAD_STRIDE, [](FtFrame& f) { f.stride_bytes = -f.stride_bytes; }},
      {"stride of a 4-byte format", FT_ERROR_BAD_STRIDE, [](FtFrame& f) { f.pixel_format = FT_PIXEL_BGRA; }},
      {"stride the lowest int64", FT_ERROR_BAD_STRIDE, [](FtFrame& f) { f.stride_bytes = INT64_MIN; }},
      {"bytes past any address", FT_ERROR_BAD_FRAME_SIZE, [](FtFrame& f) { f.stride_bytes = INT64_MAX / 2; }},
      {"bytes spanning 2^57", FT_ERROR_BAD_FRAME_SIZE, [](FtFrame& f) { f.stride_bytes = int64_t{1} << 48; }},
      {"bytes spanning 2^57, bottom-up", FT_ERROR_BAD_FRAME_SIZE,
       [](FtFrame& f) { f.stride_bytes = int64_t{1} << 48, f.row_order = FT_ROWS_BOTTOM_UP; }},
      {"bytes past the end of the address space", FT_ERROR_BAD_FRAME_SIZE,
       [](FtFrame& f) { f.pixels = reinterpret_cast<const uint8_t*>(UINTPTR_MAX - 4096); }},
      {"unknown pixel format", FT_ERROR_BAD_PIXEL_FORMAT, [](FtFrame& f) { f.pixel_format = 4; }},
      {"negative pixel format", FT_ERROR_BAD_PIXEL_FORMAT, [](FtFrame& f) { f.pixel_format = -1; }},
      {"unknown row order", FT_ERROR_BAD_PIXEL_FORMAT, [](FtFrame& f) { f.row_order = 2; }},
      {"timestamp goes back", FT_ERROR_TIMESTAMP, [](FtFrame& f) { f.timestamp_us -= 1; }},
  };
  std::vector<FtFace> faces(2);
  std::vector<uint8_t> untouched(sizeof(FtFace) * faces.size(), 0x77);
  for (const Case& c : cases) {
    FtFrame frame = good;
    c.change(frame);
    std::memcpy(faces.data(), untouched.data(), untouched.size());
    int32_t count = -12345;
    EXPECT_EQ(ft_tracker_process(tracker.get(), &frame, faces.data(), 2, &count), c.expected) << c.name;
    EXPECT_EQ(count, -12345) << c.name;
    EXPECT_EQ(std::memcmp(faces.data(), untouched.data(), untouched.size()), 0) << c.name;
    EXPECT_STRNE(ft_tracker_last_error(tracker.get()), "") << c.name;
  }
  // The call's own arguments.
  int32_t count = -12345;
  EXPECT_EQ(ft_tracker_process(nullptr, &good, faces.data(), 2, &count), FT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ft_tracker_process(tracker.get(), nullptr, faces.data(), 2, &count), FT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ft_tracker_process(tracker.get(), &good, faces.data(), 2, nullptr), FT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ft_tracker_process(tracker.get(), &good, faces.data(), -1, &count), FT_ERROR_CAPACITY);
  EXPECT_EQ(ft_tracker_process(tracker.get(), &good, nullptr, 1, &count), FT_ERROR_CAPACITY);
  EXPECT_EQ(count, -12345);
  EXPECT_EQ(ft_tracker_reset(nullptr), FT_ERROR_NULL_ARGUMENT);

  for (int64_t t = 1033333; t < 1200000; t += 33333) {
    const auto expected = track(reference.get(), frameOf(photo, t));
    const auto got = track(tracker.get(), frameOf(photo, t));
    ASSERT_EQ(expected.status, FT_OK);
    ASSERT_EQ(got.status, FT_OK);
    ASSERT_EQ(expected.faces.size(), 1u);
    EXPECT_TRUE(fttest::sameFaces(expected.faces, got.faces)) << "frame at " << t;
  }
}

// The capacity limits what is copied out, not what is tracked: a call with no room for faces still
// has to find them for the next call.
TEST(TrackerArguments, ZeroCapacityStillTracksAndSmallCapacityGetsTheBestFaces) {
  const cv::Mat photo = fttest::readPhoto(fttest::dlibFace("2008_002506.jpg"));
  ASSERT_FALSE(photo.empty());
  FtOptions options = defaultOptions();
  options.max_faces = 3;
  auto tracker = makeTracker(options);
  ASSERT_TRUE(tracker);
  int32_t count = -1;
  FtFrame frame = frameOf(photo, 0);
  ASSERT_EQ(ft_tracker_process(tracker.get(), &frame, nullptr, 0, &count), FT_OK);
  // The count is the number of faces written, not the number found, so it is 0 here.
  EXPECT_EQ(count, 0);
  frame.timestamp_us = 33333;
  const auto all = track(tracker.get(), frame);
  ASSERT_EQ(all.status, FT_OK);
  // With fewer than two faces, the capacity of 1 below would leave nothing out.
  ASSERT_GE(all.faces.size(), 2u);
  // The faces were found on the first call: the second one follows them with the same ids.
  for (const FtFace& face : all.faces) EXPECT_LE(face.id, 3u);
  // Faces come in order of falling score. The last check depends on it: cutting the list to one
  // entry must leave the best face, which is faces[0] here.
  for (size_t i = 1; i < all.faces.size(); ++i) EXPECT_GE(all.faces[i - 1].score, all.faces[i].score);
  frame.timestamp_us = 66666;
  const auto one = track(tracker.get(), frame, 1);
  ASSERT_EQ(one.faces.size(), 1u);
  // Ids are compared, not points, because this is a later frame and the points may have moved
  // slightly.
  EXPECT_EQ(one.faces[0].id, all.faces[0].id);
}

// Every layout of the same picture gives the same faces, bit for bit: the sampling folds format,
// stride and row order into its addressing.
TEST(TrackerFrames, PixelFormatsAndRowOrdersGiveTheSameFaces) {
  const cv::Mat& photo = portrait();
  ASSERT_FALSE(photo.empty());
  FtOptions options = defaultOptions();
  // The same tracker handles all 16 layouts, so each call has to stand on its own. Following or
  // smoothing from the call before would mix earlier results into the points and spoil an exact
  // comparison.
  options.still_images = 1;
  auto tracker = makeTracker(options);
  ASSERT_TRUE(tracker);
  const auto expected = track(tracker.get(), frameOf(photo, 0));
  ASSERT_EQ(expected.status, FT_OK);
  // The loop compares everything with this result, so an empty one would make it pass for nothing.
  ASSERT_EQ(expected.faces.size(), 1u);
  // Four formats, two row orders and two paddings are tried in all combinations, as a mistake in
  // the addressing may need two of them at once to show.
  for (int32_t format : {FT_PIXEL_BGRA, FT_PIXEL_RGBA, FT_PIXEL_BGR, FT_PIXEL_RGB}) {
    for (int32_t order : {FT_ROWS_TOP_DOWN, FT_ROWS_BOTTOM_UP}) {
      for (int32_t padding : {0, 13}) {
        const fttest::HostBuffer buffer = fttest::hostBuffer(photo, format, order, padding, 0);
        const auto got = track(tracker.get(), buffer.frame);
        ASSERT_EQ(got.status, FT_OK);
        EXPECT_TRUE(fttest::sameFaces(expected.faces, got.faces, false))
            << "format " << format << " order " << order << " padding " << padding;
      }
    }
  }
}

// Points come back in the frame as the host sees it: the face of a photo turned by 180 degrees
// is the original face turned, not the original one.
TEST(TrackerFrames, PointsAreInTheHostsFrame) {
  const cv::Mat& photo = portrait();
  cv::Mat turned;
  cv::rotate(photo, turned, cv::ROTATE_180);
  FtOptions options = defaultOptions();
  // Two unrelated pictures go in with the same timestamp 0, so the second must be treated as a new
  // still and not as the next frame of the first.
  options.still_images = 1;
  auto tracker = makeTracker(options);
  ASSERT_TRUE(tracker);
  const auto upright = track(tracker.get(), frameOf(photo, 0));
  const auto upsideDown = track(tracker.get(), frameOf(turned, 0));
  ASSERT_EQ(upright.faces.size(), 1u);
  ASSERT_EQ(upsideDown.faces.size(), 1u);
  const FtFace& a = upright.faces[0];
  const FtFace& b = upsideDown.faces[0];
  // The distance between points 33 and 263 is the yardstick, which makes the tolerance grow with
  // the size of the face in the photo.
  const float eyeDistance = std::hypot(a.points[263][0] - a.points[33][0], a.points[263][1] - a.points[33][1]);
  double error = 0.0;
  for (int i = 0; i < FT_POINT_COUNT; ++i) {
    // A half turn takes (x, y) to (cols - x, rows - y): in a 400 by 300 photo (100, 50) lands on
    // (300, 250). Turning b back this way and subtracting a leaves only the tracker's own
    // difference between the two runs.
    error += std::hypot(photo.cols - b.points[i][0] - a.points[i][0], photo.rows - b.points[i][1] - a.points[i][1]);
  }
  // The mean over all points may be a twentieth of the yardstick: under 5 pixels for a distance of
  // 100.
  EXPECT_LT(error / FT_POINT_COUNT, 0.05 * eyeDistance);
  // The absolute value makes the direction of the turn irrelevant: 5 and -175 degrees differ by
  // 180, as do 5 and 185.
  EXPECT_NEAR(std::fabs(b.crop.rotation_degrees - a.crop.rotation_degrees), 180.0f, 10.0f);
}

// Ids stay with a followed face, and a face found after a reset gets a new one.
TEST(TrackerIds, StableWhileTrackedNeverReused) {
  const cv::Mat& photo = portrait();
  auto tracker = makeTracker(defaultOptions());
  ASSERT_TRUE(tracker);
  uint64_t id = 0;
  for (int i = 0; i < 5; ++i) {
    const auto result = track(tracker.get(), frameOf(photo, i * 33333));
    ASSERT_EQ(result.faces.size(), 1u);
    // The first frame sets the id that the other four must keep.
    if (i == 0) id = result.faces[0].id;
    EXPECT_EQ(result.faces[0].id, id);
  }
  // The last frame was at 133332, so the next one at 0 would go back in time if the reset did not
  // clear the clock as well.
  ASSERT_EQ(ft_tracker_reset(tracker.get()), FT_OK);
  // Timestamps start again after a reset.
  const auto after = track(tracker.get(), frameOf(photo, 0));
  ASSERT_EQ(after.faces.size(), 1u);
  // Greater, not just different: the id counter goes on through a reset, so a host can keep old
  // ids without meeting them again.
  EXPECT_GT(after.faces[0].id, id);
}

// Any timestamps that never go back: a face followed from the lowest to the highest one (more than
// int64's range apart) keeps its id and finite smoothed points.
TEST(TrackerTimestamps, FromOneEndOfInt64ToTheOther) {
  const cv::Mat& photo = portrait();
  auto tracker = makeTracker(defaultOptions());
  ASSERT_TRUE(tracker);
  uint64_t id = 0;
  for (const int64_t timestamp : {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX}) {
    const auto result = track(tracker.get(), frameOf(photo, timestamp));
    ASSERT_EQ(result.status, FT_OK) << timestamp;
    ASSERT_EQ(result.faces.size(), 1u) << timestamp;
    if (id == 0) id = result.faces[0].id;
    EXPECT_EQ(result.faces[0].id, id) << timestamp;
    for (const auto& point : result.faces[0].points) {
      ASSERT_TRUE(std::isfinite(point[0]) && std::isfinite(point[1]) && std::isfinite(point[2])) << timestamp;
    }
  }
}

// Six faces in view of a tracker asked for eight: they are taken up one a frame, each once, and
// keep their ids from then on.
TEST(TrackerFaces, SeveralFacesOfOnePhotoEachOnce) {
  const cv::Mat photo = fttest::readPhoto(fttest::dlibFace("2008_002470.jpg"));  // six faces
  ASSERT_FALSE(photo.empty());
  FtOptions options = defaultOptions();
  options.max_faces = 8;
  auto tracker = makeTracker(options);
  ASSERT_TRUE(tracker);
  std::vector<uint64_t> previous;
  constexpr int kFrames = 9;
  for (int i = 0; i < kFrames; ++i) {
    const auto result = track(tracker.get(), frameOf(photo, i * 33333));
    ASSERT_EQ(result.status, FT_OK);
    EXPECT_LE(result.faces.size(), 8u);
    EXPECT_GE(result.faces.size(), std::min<size_t>(i + 1, 5)) << "frame " << i;
    std::vector<uint64_t> ids;
    for (const FtFace& face : result.faces) ids.push_back(face.id);
    // The faces come oldest first: the faces of the frame before, in their order, then new ones.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "frame " << i;
    EXPECT_TRUE(ids.size() >= previous.size() && std::equal(previous.begin(), previous.end(), ids.begin()))
        << "frame " << i;
    previous = ids;
    // No two reported faces on one face: their crop centres lie apart.
    for (size_t a = 0; a < result.faces.size(); ++a) {
      for (size_t b = a + 1; b < result.faces.size(); ++b) {
        const FtCrop& p = result.faces[a].crop;
        const FtCrop& q = result.faces[b].crop;
        EXPECT_GT(std::hypot(p.center_x - q.center_x, p.center_y - q.center_y), 0.3f * std::min(p.size, q.size));
      }
    }
  }
  EXPECT_GE(previous.size(), 5u);
}

TEST(TrackerRegions, NineGroupsOfValidPoints) {
  // The counts are listed in the order of the region enum, as the loop below uses the region's
  // number as the index.
  const int32_t expectedCounts[FT_REGION_COUNT] = {25, 9, 9, 21, 21, 30, 30, 24, 40};
  for (int32_t region = 0; region < FT_REGION_COUNT; ++region) {
    const int32_t* indices = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ft_region_indices(static_cast<FtRegion>(region), &indices, &count), FT_OK);
    EXPECT_EQ(count, expectedCounts[region]);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_GE(indices[i], 0);
      // Hosts use these indices on a face's points array, which has FT_POINT_COUNT entries, so one
      // past the end would read outside it.
      EXPECT_LT(indices[i], FT_POINT_COUNT);
    }
  }
  const int32_t* indices = nullptr;
  int32_t count = 0;
  // FT_REGION_COUNT is one past the last region and so the smallest number that must be refused.
  EXPECT_EQ(ft_region_indices(FT_REGION_COUNT, &indices, &count), FT_ERROR_BAD_OPTIONS);
  EXPECT_EQ(ft_region_indices(FT_REGION_NOSE, nullptr, &count), FT_ERROR_NULL_ARGUMENT);
  // The texts are compared by content, so one catch-all message for both codes would fail.
  EXPECT_STRNE(ft_status_message(FT_ERROR_TIMESTAMP), ft_status_message(FT_ERROR_NETWORK));
}

// A host may pass any number where the header says FtRegion or FtStatus: it is checked as a number
// (under the sanitizers, reading it as the enum would be reported).
TEST(TrackerEnums, AnyNumberAHostPassesIsChecked) {
  const int32_t outside[] = {-1, FT_REGION_COUNT, 16, 255, 1 << 20, INT32_MIN, INT32_MAX};
  for (const int32_t region : outside) {
    const int32_t untouched = 12345;
    const int32_t* indices = &untouched;
    int32_t count = -7;
    EXPECT_EQ(regionIndicesOfNumber(region, &indices, &count), FT_ERROR_BAD_OPTIONS) << region;
    EXPECT_EQ(indices, &untouched) << region;
    EXPECT_EQ(count, -7) << region;
  }
  std::set<std::string> texts;
  for (int32_t status = FT_OK; status <= FT_ERROR_CAPACITY; ++status) texts.insert(statusMessageOfNumber(status));
  EXPECT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts.count("unknown status"), 0u);
  for (const int32_t status : {-1, FT_ERROR_CAPACITY + 1, 255, INT32_MIN, INT32_MAX}) {
    EXPECT_STREQ(statusMessageOfNumber(status), "unknown status") << status;
  }
}

}  // namespace
