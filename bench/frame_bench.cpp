// Whole frames through getAllPoints3d of the shared library, as a host calls it, on one core with the
// diagnostic lines sent to /dev/null; beside it the same frame split into intake, detection, landmark
// pass and record (printing included), run on the pipeline's own pieces. Both are interleaved in blocks.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "host_frames.h"
#include "quiet_stdout.h"
#include "engine_state.h"
#include "face_detector.h"
#include "face_landmarker.h"

namespace {

using flbench::BenchOptions;
using flbench::BenchReport;
using flbench::median;
using flbench::nowMs;

using InitFunction = void (*)(const char*);
using PointsFunction = int32_t (*)(const uint8_t*, int32_t, int32_t, float*);

// A photo with a face, turned by 180 degrees as a host hands it over, as BGRA of the given size.
cv::Mat hostFrame(const BenchOptions& options, int width, int height) {
  cv::Mat photo = cv::imread(options.photosDir + "/5.jpg", cv::IMREAD_COLOR);
  if (photo.empty()) return cv::Mat();
  cv::resize(photo, photo, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return fltest::hostFrame(photo);
}

struct Split {
  double intake, detection, landmarks, record;
};

// One frame through the pipeline's own steps, as processFrame takes them, with a clock between.
Split splitFrame(fl::EngineState& state, const cv::Mat& bgra, float* record) {
  Split split{};
  double t0 = nowMs();
  const fl::TurnedFrame frame{bgra.data, bgra.cols, bgra.rows};
  std::vector<fl::FaceRect> faces;
  state.findFaces(frame, faces);
  double t1 = nowMs();
  fl::FrameResult result{};
  if (!faces.empty()) state.locateInFrame(frame, faces.front(), result);
  double t2 = nowMs();
  state.finishPixelFrame(result, record);
  std::fflush(stdout);
  double t3 = nowMs();
  split = {0.0, t1 - t0, t2 - t1, t3 - t2};
  return split;
}

// Resident memory now, in MB.
double residentMb() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0.0;
  long size = 0, resident = 0;
  const int fields = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  return fields == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                     : 0.0;
}

void frameBench(const BenchOptions& options, BenchReport& report) {
  const double residentBeforeLoad = residentMb();
  const std::string path = flbench::builtLibraryPath("libfacelandmarks.so");
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("frame: cannot load %s: %s\n", path.c_str(), dlerror());
    return;
  }
  const auto init = reinterpret_cast<InitFunction>(dlsym(library, "Init"));
  const auto getAllPoints3d = reinterpret_cast<PointsFunction>(dlsym(library, "getAllPoints3d"));
  const double initStart = nowMs();
  init("");
  const double initMs = nowMs() - initStart;

  struct Size {
    const char* name;
    int width, height;
  };
  const Size sizes[] = {{"640x480", 640, 480}, {"1280x720", 1280, 720}};
  // Peak memory with the library loaded and a frame of each size done, before the split's own
  // engines exist (the whole benchmark program counts, so run this section alone for the figure).
  {
    fltest::QuietStdout quiet;
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    for (const Size& size : sizes) {
      const cv::Mat bgra = hostFrame(options, size.width, size.height);
      if (!bgra.empty()) getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // What loading the library, Init and frames of both sizes added to the process.
  const double libraryResidentMb = residentMb() - residentBeforeLoad;
  // The split runs on engines of its own, built the same way as the library's.
  fl::EngineState state;
  state.initEngines(1);

  const int blocks = options.quick ? 1 : 6;
  const int perBlock = options.quick ? 2 : 5;
  flbench::OneCore oneCore;
  for (const Size& size : sizes) {
    const cv::Mat bgra = hostFrame(options, size.width, size.height);
    if (bgra.empty()) {
      std::printf("frame: no photo in %s\n", options.photosDir.c_str());
      break;
    }
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    std::vector<double> whole, intake, detection, landmarks, recordMs, allocations;
    int32_t result = 0;
    {
      fltest::QuietStdout quiet;
      result = getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());  // warm-up
      splitFrame(state, bgra, record.data());
      for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < perBlock; ++i) {
          const uint64_t before = flbench::allocationCount();
          const double start = nowMs();
          getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
          std::fflush(stdout);
          whole.push_back(nowMs() - start);
          allocations.push_back(static_cast<double>(flbench::allocationCount() - before));
        }
        for (int i = 0; i < perBlock; ++i) {
          const Split split = splitFrame(state, bgra, record.data());
          intake.push_back(split.intake);
          detection.push_back(split.detection);
          landmarks.push_back(split.landmarks);
          recordMs.push_back(split.record);
        }
      }
    }
    const std::string suffix = std::string("_") + size.name;
    std::printf("frame %s: result %d, score %.3f, whole %.2f ms (intake %.2f, detection %.2f, landmarks %.2f, "
                "record and printing %.2f), %.0f allocations per frame\n",
                size.name, result, static_cast<double>(record[0]), median(whole), median(intake), median(detection),
                median(landmarks), median(recordMs), median(allocations));
    report.add("frame_ms" + suffix, median(whole));
    report.add("frame_intake_ms" + suffix, median(intake));
    report.add("frame_detection_ms" + suffix, median(detection));
    report.add("frame_landmarks_ms" + suffix, median(landmarks));
    report.add("frame_record_ms" + suffix, median(recordMs));
    report.add("frame_allocations" + suffix, median(allocations));
  }
  report.add("frame_init_ms", initMs);
  report.add("peak_rss_mb", peakRssMb);
  report.add("frame_library_resident_mb", libraryResidentMb);
  dlclose(library);
}

}  // namespace

FL_BENCH_SECTION("frame", 50, frameBench);
