// Whole frames through getAllPoints3d of the shared library, as a host calls it, on one core with the
// diagnostic lines sent to /dev/null; beside it OpenCV DNN's run of the detector (the machine-speed
// yardstick the frame is measured against) and the same frame split into intake, detection, landmark
// pass and record (printing included), run on the pipeline's own steps, with both networks' runs
// timed again on their inputs so that the work outside them shows. All interleaved in blocks.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "opencv_reference.h"
#include "host_frames.h"
#include "quiet_stdout.h"
#include "engine_state.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "facelandmarks.h"
#include "frame_intake.h"
#include "model_runner.h"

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
  double detectorNetwork, landmarkNetwork;  // the runs alone, again on the inputs the frame gave them
  double total() const { return intake + detection + landmarks + record; }
  double outsideNetworks() const { return total() - detectorNetwork - landmarkNetwork; }
};

// One frame through the pipeline's own steps, as processFrame takes them, with a clock between.
Split splitFrame(fl::EngineState& state, const cv::Mat& bgra, float* record) {
  const fl::PixelSource frame = fl::turnedBgraFrame(bgra.data, bgra.cols, bgra.rows);
  std::vector<fl::FaceRect> faces;
  fl::FrameResult result{};
  const double t0 = nowMs();
  state.sampleDetectorFrame(frame);
  const double t1 = nowMs();
  state.detectSampledFrame(frame, faces);
  const double t2 = nowMs();
  if (!faces.empty()) state.locateInFrame(frame, faces.front(), result);
  const double t3 = nowMs();
  state.finishPixelFrame(result, record);
  const double t4 = nowMs();
  state.detector->runner.run();
  const double t5 = nowMs();
  if (!faces.empty()) state.landmarker->runner.run();
  const double t6 = nowMs();
  return {t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, t6 - t5};
}

// How far one call on a frame of this size raises the peak resident memory of a fresh process (the
// test program beside the tests measures it; -1 when that program is not built).
double callPeakGrowthMb(const std::string& library, const std::string& photo, int width, int height) {
  const std::string build = library.substr(0, library.rfind("/api/"));
  const std::string host = build + "/tests/robustness/frame_memory_host";
  if (access(host.c_str(), X_OK) != 0) return -1.0;
  const std::string command = "'" + host + "' '" + library + "' '" + photo + "' " + std::to_string(width) + " " +
                              std::to_string(height) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1.0;
  double growth = -1.0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "peak_growth_mb=%lf", &growth);
  pclose(pipe);
  return growth;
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

  flbench::OpenCvDetector reference;
  if (!reference.ok()) std::printf("frame: OpenCV cannot load %s\n", FL_DETECTOR_ONNX_PATH);

  const int blocks = options.quick ? 1 : 8;
  const int perBlock = options.quick ? 2 : 5;
  flbench::OneCore oneCore;
  std::printf("frame: pinned to CPU %d\n", sched_getcpu());
  for (const Size& size : sizes) {
    const cv::Mat bgra = hostFrame(options, size.width, size.height);
    if (bgra.empty()) {
      std::printf("frame: no photo in %s\n", options.photosDir.c_str());
      break;
    }
    // OpenCV's detector on this frame's own network input.
    std::vector<uint8_t> detectorInput(size_t(fl::kDetectorInputWidth) * fl::kDetectorInputHeight * 3);
    fl::RegionResize sampler;
    fl::sampleDetectorInput(sampler, fl::turnedBgraFrame(bgra.data, bgra.cols, bgra.rows), detectorInput.data());
    const cv::Mat input(fl::kDetectorInputHeight, fl::kDetectorInputWidth, CV_8UC3, detectorInput.data());
    if (reference.ok()) reference.setImage(input);

    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    std::vector<double> whole, opencv, intake, detection, landmarks, recordMs, detectorRun, landmarkRun, outside;
    double mostAllocations = 0;
    int32_t result = 0;
    {
      fltest::QuietStdout quiet;
      result = getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());  // warm-up
      splitFrame(state, bgra, record.data());
      if (reference.ok()) reference.forwardMs();
      for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < perBlock; ++i) {
          const uint64_t before = flbench::allocationCount();
          const double start = nowMs();
          getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
          whole.push_back(nowMs() - start);
          mostAllocations = std::max(mostAllocations, static_cast<double>(flbench::allocationCount() - before));
        }
        for (int i = 0; i < perBlock && reference.ok(); ++i) opencv.push_back(reference.forwardMs());
        for (int i = 0; i < perBlock; ++i) {
          const Split split = splitFrame(state, bgra, record.data());
          intake.push_back(split.intake);
          detection.push_back(split.detection);
          landmarks.push_back(split.landmarks);
          recordMs.push_back(split.record);
          detectorRun.push_back(split.detectorNetwork);
          landmarkRun.push_back(split.landmarkNetwork);
          outside.push_back(split.outsideNetworks());
        }
      }
    }
    const std::string suffix = std::string("_") + size.name;
    const double opencvMs = opencv.empty() ? 0.0 : median(opencv);
    std::printf("frame %s: result %d, score %.3f, whole %.2f ms (intake %.2f, detection %.2f, landmarks %.2f, "
                "record and printing %.2f; networks %.2f + %.2f, outside them %.2f), OpenCV detector %.2f ms, "
                "at most %.0f allocations per frame\n",
                size.name, result, static_cast<double>(record[0]), median(whole), median(intake), median(detection),
                median(landmarks), median(recordMs), median(detectorRun), median(landmarkRun), median(outside),
                opencvMs, mostAllocations);
    report.add("frame_ms" + suffix, median(whole));
    report.add("frame_intake_ms" + suffix, median(intake));
    report.add("frame_detection_ms" + suffix, median(detection));
    report.add("frame_landmarks_ms" + suffix, median(landmarks));
    report.add("frame_record_ms" + suffix, median(recordMs));
    report.add("frame_outside_networks_ms" + suffix, median(outside));
    report.add("frame_allocations" + suffix, mostAllocations);
    if (opencvMs > 0.0) {
      report.add("frame_opencv_detector_ms" + suffix, opencvMs);
      // The whole frame over OpenCV's detector alone: a ratio of one run, robust to the machine's speed.
      report.add("frame_vs_opencv_detector" + suffix, median(whole) / opencvMs);
    }
  }
  // Frames whose face square is far larger than the frame's short side (a fresh process each).
  struct Extreme {
    const char* name;
    int width, height;
  };
  for (const Extreme& extreme : {Extreme{"40000x100", 40000, 100}, Extreme{"100x40000", 100, 40000}}) {
    const double growth = callPeakGrowthMb(path, options.photosDir + "/5.jpg", extreme.width, extreme.height);
    if (growth >= 0.0) report.add(std::string("frame_call_peak_growth_mb_") + extreme.name, growth);
  }
  report.add("frame_init_ms", initMs);
  report.add("peak_rss_mb", peakRssMb);
  report.add("frame_library_resident_mb", libraryResidentMb);
  dlclose(library);
}

}  // namespace

FL_BENCH_SECTION("frame", 50, frameBench);
