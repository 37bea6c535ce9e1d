// The video tracker through libfacetracker.so, as a host calls it, beside getAllPoints3d of
// libfacelandmarks.so on the same photo in the same run: a frame whose face is tracked, a first frame,
// the frame on which a second face is taken up, a group photo in still-image mode, the frame times
// over a sequence whose face leaves and comes back, the cost of each extra tracked face, the tracked
// crop's sampling into the network input, and the share of the One Euro filter. All variants are
// interleaved in blocks on one core. The landmark passes of each situation come from the tracking
// code itself, run once on the same frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "affine_warp.h"
#include "bench_support.h"
#include "face_landmarker.h"
#include "face_tracker.h"
#include "facetracker.h"
#include "host_frames.h"
#include "input_normalization.h"
#include "landmark_smoother.h"
#include "loaded_library.h"
#include "pixel_source.h"
#include "quiet_stdout.h"
#include "rotated_crop.h"

namespace {

using flbench::BenchOptions;
using flbench::BenchReport;
using flbench::median;
using flbench::nowMs;

constexpr int64_t kFrameUs = 33333;

// A tracker fed BGRA frames as the host sees them, 30 frames a second.
class TimedTracker {
 public:
  explicit TimedTracker(const FtOptions& options) : faces_(static_cast<size_t>(options.max_faces)) {
    status_ = ft_tracker_create(&options, &tracker_);
  }
  ~TimedTracker() { ft_tracker_destroy(tracker_); }
  TimedTracker(const TimedTracker&) = delete;
  TimedTracker& operator=(const TimedTracker&) = delete;

  bool ready() const { return status_ == FT_OK; }
  // Faces found, or -1 when the call failed.
  int process(const cv::Mat& bgra) {
    const FtFrame frame{bgra.data, bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0]), FT_PIXEL_BGRA,
                        FT_ROWS_TOP_DOWN, timestamp_ += kFrameUs};
    int32_t count = 0;
    const FtStatus status =
        ft_tracker_process(tracker_, &frame, faces_.data(), static_cast<int32_t>(faces_.size()), &count);
    return status == FT_OK ? count : -1;
  }
  // Milliseconds of one frame.
  double timed(const cv::Mat& bgra, int* count = nullptr) {
    const double start = nowMs();
    const int found = process(bgra);
    const double ms = nowMs() - start;
    if (count != nullptr) *count = found;
    return ms;
  }
  void reset() { ft_tracker_reset(tracker_); }
  const FtFace& face(int k) const { return faces_[static_cast<size_t>(k)]; }

 private:
  FtTracker* tracker_ = nullptr;
  FtStatus status_;
  int64_t timestamp_ = 0;
  std::vector<FtFace> faces_;
};

FtOptions trackerOptions(int32_t maxFaces, bool smoothing) {
  FtOptions options{};
  ft_options_default(&options);
  options.max_faces = maxFaces;
  options.smoothing = smoothing ? 1 : 0;
  return options;
}

cv::Mat toBgra(const cv::Mat& bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

// The benchmark photo of the frame section (one large face), at the given size.
cv::Mat photoFrame(const BenchOptions& options, int width, int height) {
  cv::Mat photo = cv::imread(options.photosDir + "/5.jpg", cv::IMREAD_COLOR);
  if (photo.empty()) return photo;
  cv::resize(photo, photo, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return photo;
}

// 1280x720 with `count` copies (1..4) of the photo's face, one in each quarter.
cv::Mat facesFrame(const BenchOptions& options, int count) {
  cv::Mat photo = cv::imread(options.photosDir + "/5.jpg", cv::IMREAD_COLOR);
  if (photo.empty()) return photo;
  cv::Mat face;
  cv::resize(photo(cv::Rect(347, 38, 480, 420)), face, cv::Size(300, 262), 0, 0, cv::INTER_AREA);
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(127));
  for (int k = 0; k < count; ++k) {
    const int x = (k % 2) * 640 + (640 - face.cols) / 2, y = (k / 2) * 360 + (360 - face.rows) / 2;
    face.copyTo(frame(cv::Rect(x, y, face.cols, face.rows)));
  }
  return frame;
}

// The landmark passes and detector runs the tracking code takes on `frames`, in order, with these
// options: those of the last frame.
struct FrameWork {
  int32_t passes = 0;
  int32_t detectorRuns = 0;
};
FrameWork lastFrameWork(const FtOptions& options, const std::vector<cv::Mat>& frames) {
  fl::TrackerSettings settings;
  settings.maxFaces = options.max_faces;
  settings.detectionInterval = options.detection_interval;
  settings.stillImages = options.still_images == 1;
  fl::FaceTracker tracker(settings);
  FrameWork work;
  int64_t timestamp = 0;
  for (const cv::Mat& bgra : frames) {
    const fl::PixelSource source = fl::makePixelSource(bgra.data, bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0]),
                                                       fl::PixelLayout::BGRA, fl::RowOrder::TopDown);
    tracker.process(source, timestamp += kFrameUs);
    work = {tracker.landmarkPasses(), tracker.detectorRuns()};
  }
  return work;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
  return values[at];
}

struct SizeFigures {
  std::vector<double> tracked, unsmoothed, first, exports, cropInput, cropTwoSteps;
};

// The tracked face's crop into the landmark network's float input, as the tracker samples it (one
// warp that writes the scaled values), and as two steps (a warp to bytes, then the runner's
// conversion), each right after a tracked frame so that the frame has left the caches as it has
// when the tracker takes its crop.
class CropInput {
 public:
  CropInput(const cv::Mat& bgra, const FtCrop& crop)
      : source_(fl::makePixelSource(bgra.data, bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0]),
                                    fl::PixelLayout::BGRA, fl::RowOrder::TopDown)),
        map_(fl::cropSamplingMap({crop.center_x, crop.center_y, crop.size,
                                  crop.rotation_degrees * static_cast<float>(M_PI / 180.0)},
                                 fl::kLandmarkInputSize)),
        values_(kValues),
        bytes_(kValues) {}
  double oneWarp() {
    const double start = nowMs();
    fl::warpAffineToScaledRgb(source_, map_, values_.data(), fl::kLandmarkInputSize, fl::kLandmarkInputSize, 0,
                              kScaling);
    return nowMs() - start;
  }
  double twoSteps() {
    const double start = nowMs();
    fl::warpAffineToRgb(source_, map_, bytes_.data(), fl::kLandmarkInputSize, fl::kLandmarkInputSize, 0);
    fl::normalizePixels(bytes_.data(), kPixels, kScaling.mean, kScaling.scale, values_.data());
    return nowMs() - start;
  }

 private:
  static constexpr int64_t kPixels = int64_t{fl::kLandmarkInputSize} * fl::kLandmarkInputSize;
  static constexpr size_t kValues = static_cast<size_t>(kPixels) * 3;
  static constexpr fl::InputScaling kScaling{{0.0f, 0.0f, 0.0f}, {1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f}};
  fl::PixelSource source_;
  fl::AffineMap map_;
  std::vector<float> values_;
  std::vector<uint8_t> bytes_;
};

void trackerBench(const BenchOptions& options, BenchReport& report) {
  std::unique_ptr<fltest::LoadedLibrary> exports;
  try {
    exports = std::make_unique<fltest::LoadedLibrary>(flbench::builtLibraryPath("libfacelandmarks.so"));
  } catch (const std::exception& e) {
    std::printf("tracker: %s\n", e.what());
    return;
  }
  {
    fltest::QuietStdout quiet;
    exports->init("");
  }
  const int blocks = options.quick ? 1 : 6;
  const int perBlock = options.quick ? 2 : 5;
  flbench::OneCore oneCore;

  struct Size {
    const char* name;
    int width, height;
  };
  const Size sizes[] = {{"640x480", 640, 480}, {"1280x720", 1280, 720}};
  double tracked640 = 0;
  for (const Size& size : sizes) {
    const cv::Mat photo = photoFrame(options, size.width, size.height);
    if (photo.empty()) {
      std::printf("tracker: no photo in %s\n", options.photosDir.c_str());
      return;
    }
    const cv::Mat seen = toBgra(photo);
    const cv::Mat turned = fltest::hostFrame(photo);  // what the three exports are handed
    TimedTracker smoothed(trackerOptions(1, true)), unsmoothed(trackerOptions(1, false));
    if (!smoothed.ready() || !unsmoothed.ready()) {
      std::printf("tracker: cannot create a tracker\n");
      return;
    }
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    auto exportsFrame = [&] {
      fltest::QuietStdout quiet;
      const double start = nowMs();
      exports->getAllPoints3d(turned.data, turned.cols, turned.rows, record.data());
      std::fflush(stdout);
      return nowMs() - start;
    };
    exportsFrame();
    int found = 0;
    for (int i = 0; i < 3; ++i) found = std::min(smoothed.process(seen), unsmoothed.process(seen));
    if (found != 1) {
      std::printf("tracker %s: %d faces tracked on the benchmark photo, expected 1\n", size.name, found);
      continue;
    }
    SizeFigures f;
    int lost = 0;
    for (int block = 0; block < blocks; ++block) {
      // A frame with no history, which also leaves the face tracked for the frames after it.
      smoothed.reset();
      int count = 0;
      f.first.push_back(smoothed.timed(seen, &count));
      lost += count != 1;
      for (int i = 0; i < perBlock; ++i) {
        f.tracked.push_back(smoothed.timed(seen, &count));
        lost += count != 1;
      }
      CropInput crop(seen, smoothed.face(0).crop);
      for (int i = 0; i < perBlock; ++i) {
        smoothed.process(seen);
        f.cropInput.push_back(crop.oneWarp());
        smoothed.process(seen);
        f.cropTwoSteps.push_back(crop.twoSteps());
      }
      for (int i = 0; i < perBlock; ++i) f.exports.push_back(exportsFrame());
      for (int i = 0; i < perBlock; ++i) {
        f.unsmoothed.push_back(unsmoothed.timed(seen, &count));
        lost += count != 1;
      }
    }
    const double tracked = median(f.tracked), frame = median(f.exports);
    std::printf("tracker %s: tracked frame %.2f ms (smoothing off %.2f), first frame %.2f ms, getAllPoints3d %.2f ms, "
                "tracked / getAllPoints3d %.3f%s\n",
                size.name, tracked, median(f.unsmoothed), median(f.first), frame, tracked / frame,
                lost > 0 ? " (face lost on some frames)" : "");
    const std::string suffix = std::string("_") + size.name;
    report.add("tracker_tracked_frame_ms" + suffix, tracked);
    report.add("tracker_tracked_vs_frame" + suffix, tracked / frame);
    report.add("tracker_first_frame_ms" + suffix, median(f.first));
    report.add("tracker_first_frame_vs_frame" + suffix, median(f.first) / frame);
    const FrameWork firstWork = lastFrameWork(trackerOptions(1, true), {seen});
    std::printf("tracker %s: first frame / getAllPoints3d %.2f, %d landmark passes, %d detector runs\n", size.name,
                median(f.first) / frame, firstWork.passes, firstWork.detectorRuns);
    report.add("tracker_first_frame_passes" + suffix, firstWork.passes);
    report.add("tracker_unsmoothed_frame_ms" + suffix, median(f.unsmoothed));
    std::printf("tracker %s: crop into the network input %.3f ms (as a warp to bytes and a conversion %.3f ms), "
                "%.1f%% of the tracked frame\n",
                size.name, median(f.cropInput), median(f.cropTwoSteps), 100.0 * median(f.cropInput) / tracked);
    report.add("tracker_crop_input_ms" + suffix, median(f.cropInput));
    report.add("tracker_crop_input_two_steps_ms" + suffix, median(f.cropTwoSteps));
    report.add("tracker_crop_input_share" + suffix, median(f.cropInput) / tracked);
    if (size.width == 640) tracked640 = tracked;
  }

  // A face upside down on a frame with no history (the detector also looks at the turned frame),
  // and a frame without any face once nothing is tracked (at most two detector runs).
  {
    cv::Mat upsideDown;
    cv::rotate(photoFrame(options, 640, 480), upsideDown, cv::ROTATE_180);
    const cv::Mat upsideDownBgra = toBgra(upsideDown);
    cv::Mat empty(480, 640, CV_8UC3);
    cv::RNG(1).fill(empty, cv::RNG::UNIFORM, 100, 156);
    const cv::Mat emptyBgra = toBgra(empty);
    TimedTracker turnedTracker(trackerOptions(1, true)), emptyTracker(trackerOptions(1, true));
    emptyTracker.process(emptyBgra);
    std::vector<double> turnedMs, emptyMs;
    int foundTurned = 0;
    for (int block = 0; block < blocks; ++block) {
      for (int i = 0; i < perBlock; ++i) {
        turnedTracker.reset();
        int count = 0;
        turnedMs.push_back(turnedTracker.timed(upsideDownBgra, &count));
        foundTurned += count == 1;
      }
      for (int i = 0; i < perBlock; ++i) emptyMs.push_back(emptyTracker.timed(emptyBgra));
    }
    std::printf("tracker 640x480: first frame with the face upside down %.2f ms (found on %d of %zu), frame "
                "without a face %.2f ms\n",
                median(turnedMs), foundTurned, turnedMs.size(), median(emptyMs));
    report.add("tracker_first_frame_upside_down_ms_640x480", median(turnedMs));
    report.add("tracker_no_face_frame_ms_640x480", median(emptyMs));
  }

  // A second face taken up while one is tracked (1280x720, the detector running on every frame
  // while a face is missing), a group photo in still-image mode, and a sequence whose face leaves
  // and comes back, each against getAllPoints3d on the same picture.
  {
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    const auto exportsMs = [&](const cv::Mat& bgr) {
      const cv::Mat turned = fltest::hostFrame(bgr);
      fltest::QuietStdout quiet;
      const double start = nowMs();
      exports->getAllPoints3d(turned.data, turned.cols, turned.rows, record.data());
      std::fflush(stdout);
      return nowMs() - start;
    };
    const cv::Mat oneFace = facesFrame(options, 1), twoFaces = facesFrame(options, 2);
    const cv::Mat oneBgra = toBgra(oneFace), twoBgra = toBgra(twoFaces);
    FtOptions enteringOptions = trackerOptions(2, true);
    enteringOptions.detection_interval = 1;
    TimedTracker entering(enteringOptions);

    cv::Mat group = cv::imread(std::string(FL_DLIB_FACES_DIR) + "/2008_004176.jpg", cv::IMREAD_COLOR);  // 7 faces
    const cv::Mat groupBgra = group.empty() ? cv::Mat() : toBgra(group);
    FtOptions stillOne = trackerOptions(1, false), stillEight = trackerOptions(8, false);
    stillOne.still_images = stillEight.still_images = 1;
    TimedTracker groupOne(stillOne), groupEight(stillEight);

    // 640x480: the face for 20 frames, then a frame without it for 20, twice, then the face again,
    // with fresh noise on every frame.
    const cv::Mat face640 = photoFrame(options, 640, 480);
    cv::Mat away(480, 640, CV_8UC3, cv::Scalar(110, 120, 128));
    cv::RNG rng(9);
    std::vector<cv::Mat> sequence;
    for (int part = 0; part < 5; ++part) {
      for (int i = 0; i < 20; ++i) {
        cv::Mat noise(480, 640, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::Mat frame;
        (part % 2 == 0 ? face640 : away).convertTo(frame, CV_16SC3);
        frame += noise;
        frame.convertTo(frame, CV_8UC3);
        sequence.push_back(toBgra(frame));
      }
    }
    TimedTracker sequenceTracker(trackerOptions(1, true));

    std::vector<double> enteringMs, twoExportsMs, groupOneMs, groupEightMs, groupExportsMs, sequenceMs,
        sequenceExportsMs;
    int enteringMissed = 0;
    for (int block = 0; block < blocks; ++block) {
      for (int i = 0; i < perBlock; ++i) {
        entering.reset();
        entering.process(oneBgra);
        entering.process(oneBgra);
        int count = 0;
        enteringMs.push_back(entering.timed(twoBgra, &count));
        enteringMissed += count != 2;
        twoExportsMs.push_back(exportsMs(twoFaces));
      }
      if (!group.empty()) {
        for (int i = 0; i < perBlock; ++i) {
          groupOneMs.push_back(groupOne.timed(groupBgra));
          groupEightMs.push_back(groupEight.timed(groupBgra));
          groupExportsMs.push_back(exportsMs(group));
        }
      }
      sequenceTracker.reset();
      for (const cv::Mat& frame : sequence) sequenceMs.push_back(sequenceTracker.timed(frame));
      for (int i = 0; i < perBlock; ++i) sequenceExportsMs.push_back(exportsMs(face640));
    }
    const FrameWork enteringWork = lastFrameWork(enteringOptions, {oneBgra, oneBgra, twoBgra});
    std::printf("tracker 1280x720: frame taking up a second face %.2f ms, getAllPoints3d %.2f ms: %.2f, %d passes, "
                "%d detector runs%s\n",
                median(enteringMs), median(twoExportsMs), median(enteringMs) / median(twoExportsMs),
                enteringWork.passes, enteringWork.detectorRuns, enteringMissed ? " (second face missed on some)" : "");
    report.add("tracker_entering_face_vs_frame", median(enteringMs) / median(twoExportsMs));
    report.add("tracker_entering_face_passes", enteringWork.passes);
    if (!group.empty()) {
      const FrameWork one = lastFrameWork(stillOne, {groupBgra}), eight = lastFrameWork(stillEight, {groupBgra});
      std::printf("tracker still group photo (7 faces): max_faces 1 %.2f ms (%d passes), 8 %.2f ms (%d passes), "
                  "getAllPoints3d %.2f ms: %.2f and %.2f times\n",
                  median(groupOneMs), one.passes, median(groupEightMs), eight.passes, median(groupExportsMs),
                  median(groupOneMs) / median(groupExportsMs), median(groupEightMs) / median(groupExportsMs));
      report.add("tracker_still_group_ms_max_faces_1", median(groupOneMs));
      report.add("tracker_still_group_ms_max_faces_8", median(groupEightMs));
      report.add("tracker_still_group_vs_frame_max_faces_1", median(groupOneMs) / median(groupExportsMs));
      report.add("tracker_still_group_passes_max_faces_1", one.passes);
      report.add("tracker_still_group_passes_max_faces_8", eight.passes);
    }
    const double frame640 = median(sequenceExportsMs);
    const double slowest = *std::max_element(sequenceMs.begin(), sequenceMs.end());
    std::printf("tracker 640x480, face leaving and coming back: frame median %.2f ms, 99th percentile %.2f ms, "
                "slowest %.2f ms (%.2f times getAllPoints3d)\n",
                median(sequenceMs), percentile(sequenceMs, 0.99), slowest, slowest / frame640);
    report.add("tracker_sequence_frame_median_ms", median(sequenceMs));
    report.add("tracker_sequence_frame_p99_ms", percentile(sequenceMs, 0.99));
    report.add("tracker_sequence_frame_max_ms", slowest);
    report.add("tracker_sequence_frame_max_vs_frame", slowest / frame640);
  }

  // 1 to 4 faces tracked at 1280x720, each tracker asked for exactly as many as are in view, so that
  // the detector does not run on the tracked frames.
  {
    constexpr int kMostFaces = 4;
    std::vector<std::unique_ptr<TimedTracker>> trackers;
    std::vector<cv::Mat> frames;
    bool allTracked = true;
    for (int n = 1; n <= kMostFaces; ++n) {
      frames.push_back(toBgra(facesFrame(options, n)));
      trackers.push_back(std::make_unique<TimedTracker>(trackerOptions(n, true)));
      int count = 0;
      for (int i = 0; i < 3; ++i) count = trackers.back()->process(frames.back());
      if (count != n) {
        std::printf("tracker: %d of %d faces tracked on the tiled frame\n", count, n);
        allTracked = false;
      }
    }
    if (allTracked) {
      std::vector<std::vector<double>> ms(kMostFaces);
      for (int block = 0; block < blocks; ++block)
        for (int n = 0; n < kMostFaces; ++n)
          for (int i = 0; i < perBlock; ++i) ms[n].push_back(trackers[n]->timed(frames[n]));
      std::vector<double> medians;
      for (int n = 0; n < kMostFaces; ++n) {
        medians.push_back(median(ms[n]));
        std::printf("tracker 1280x720, %d faces tracked: %.2f ms\n", n + 1, medians.back());
        report.add("tracker_faces_" + std::to_string(n + 1) + "_frame_ms_1280x720", medians.back());
      }
      report.add("tracker_extra_face_ms", (medians.back() - medians.front()) / (kMostFaces - 1));
    }
  }

  // The One Euro filter alone on the 478 points of a tracked face, against a tracked frame.
  if (tracked640 > 0) {
    TimedTracker tracker(trackerOptions(1, false));
    tracker.process(toBgra(photoFrame(options, 640, 480)));
    std::vector<fl::Point3> raw(fl::kLandmarkCount), reported(fl::kLandmarkCount);
    for (int i = 0; i < fl::kLandmarkCount; ++i)
      raw[i] = {tracker.face(0).points[i][0], tracker.face(0).points[i][1], tracker.face(0).points[i][2]};
    const float faceSize = tracker.face(0).crop.size / 1.5f;
    const fl::OneEuroParameters parameters;
    fl::LandmarkSmoother smoother;
    int64_t timestamp = 0;
    smoother.start(raw.data(), timestamp, reported.data());
    cv::RNG rng(4);
    constexpr int kSteps = 200;
    std::vector<double> perFrame;
    for (int block = 0; block < blocks * perBlock; ++block) {
      // Points that move a little, so the filter takes its usual path.
      for (fl::Point3& p : raw) p.x += static_cast<float>(rng.gaussian(0.2));
      const double start = nowMs();
      for (int s = 0; s < kSteps; ++s) smoother.step(raw.data(), faceSize, timestamp += kFrameUs, parameters, reported.data());
      perFrame.push_back((nowMs() - start) / kSteps);
    }
    const double filterMs = median(perFrame);
    std::printf("tracker: One Euro filter on 478 points %.4f ms, %.3f%% of a tracked 640x480 frame\n", filterMs,
                100.0 * filterMs / tracked640);
    report.add("tracker_one_euro_ms", filterMs);
    report.add("tracker_one_euro_share", filterMs / tracked640);
  }
}

}  // namespace

FL_BENCH_SECTION("tracker", 60, trackerBench);
