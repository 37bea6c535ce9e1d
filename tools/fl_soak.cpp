// Long run of the library as a host uses it: frames with and without faces, of many sizes, through
// both exports in turn, watching the resident memory of the process. Prints name=value lines:
// soak_frames, soak_faces_found, soak_rss_after_warmup_mb, soak_rss_end_mb, soak_rss_growth_mb,
// soak_ms_per_frame. Exits 1 when a call fails, when no face frame finds a face, or when the
// growth after the warm-up exceeds --max-growth-mb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facelandmarks.h"

namespace {

struct Frame {
  std::string name;
  cv::Mat pixels;  // BGRA, turned by 180 degrees as a host hands it over
  bool face;
};

double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

cv::Mat hostPixels(const cv::Mat& bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::rotate(bgra, bgra, cv::ROTATE_180);
  return bgra;
}

cv::Mat noise(int width, int height, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Face frames at their own size and at two video sizes, interleaved with frames without a face
// from one pixel to full HD, so that every buffer size recurs within the warm-up.
std::vector<Frame> frameSet(const std::string& photosDir) {
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(photosDir))
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  if (photos.size() > 4) photos.resize(4);

  std::vector<Frame> faces, others;
  const cv::Size videoSizes[] = {{640, 480}, {1280, 720}};
  for (size_t i = 0; i < photos.size(); ++i) {
    cv::Mat photo = cv::imread(photos[i].string(), cv::IMREAD_COLOR);
    if (photo.empty()) continue;
    faces.push_back({photos[i].filename().string(), hostPixels(photo), true});
    cv::Mat sized;
    cv::resize(photo, sized, videoSizes[i % 2], 0, 0, cv::INTER_AREA);
    faces.push_back({photos[i].filename().string() + "@video", hostPixels(sized), true});
  }
  others.push_back({"flat 640x480", hostPixels(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150))), false});
  others.push_back({"noise 320x240", hostPixels(noise(320, 240, 1)), false});
  others.push_back({"noise 1920x1080", hostPixels(noise(1920, 1080, 2)), false});
  others.push_back({"1x1", hostPixels(noise(1, 1, 3)), false});
  others.push_back({"37x23", hostPixels(noise(37, 23, 4)), false});
  others.push_back({"4000x3", hostPixels(noise(4000, 3, 5)), false});
  others.push_back({"3x4000", hostPixels(noise(3, 4000, 6)), false});
  others.push_back({"black 1280x720", hostPixels(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0))), false});

  std::vector<Frame> all;
  for (size_t i = 0; i < std::max(faces.size(), others.size()); ++i) {
    if (i < faces.size()) all.push_back(faces[i]);
    if (i < others.size()) all.push_back(others[i]);
  }
  return all;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--frames N] [--warmup N] [--photos DIR] [--max-growth-mb MB]\n"
               "  Runs N frames (default 20000) through both exports in turn and reports the resident\n"
               "  memory growth from frame --warmup (default 1000) to the end.\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 20000, warmup = 1000;
  double maxGrowthMb = -1.0;
  std::string photosDir = FL_PHOTOS_DIR;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--frames" && hasValue) {
      frames = std::atol(argv[++i]);
    } else if (arg == "--warmup" && hasValue) {
      warmup = std::atol(argv[++i]);
    } else if (arg == "--photos" && hasValue) {
      photosDir = argv[++i];
    } else if (arg == "--max-growth-mb" && hasValue) {
      maxGrowthMb = std::atof(argv[++i]);
    } else {
      return usage(argv[0]);
    }
  }
  if (frames < 1 || warmup < 1 || warmup > frames) return usage(argv[0]);

  std::vector<Frame> set;
  try {
    set = frameSet(photosDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read photos in %s: %s\n", photosDir.c_str(), e.what());
    return 2;
  }

  // The library's diagnostic lines go to file descriptor 1; ours go to the original stdout.
  std::fflush(stdout);
  FILE* out = fdopen(dup(1), "w");
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);

  Init("");
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  long facesFound = 0, failures = 0;
  double rssAfterWarmup = 0.0, startMs = 0.0;
  auto now = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  startMs = now();
  for (long i = 0; i < frames; ++i) {
    const Frame& frame = set[size_t(i) % set.size()];
    // Both exports see every frame over two passes through the set.
    bool pixelPath = (i + i / long(set.size())) % 2 == 0;
    const uint8_t* pixels = frame.pixels.ptr<uint8_t>();
    std::fill(record.begin(), record.end(), 0.0f);
    bool found;
    if (pixelPath) {
      failures += getAllPoints3d(pixels, frame.pixels.cols, frame.pixels.rows, record.data()) != 0;
      found = record[FL_RECORD_POINTS] != 0.0f || record[FL_RECORD_POINTS + 1] != 0.0f;
    } else {
      failures += getNomalizedPoints3d(pixels, frame.pixels.cols, frame.pixels.rows, record.data()) == -1.0f;
      found = flRecordInt(record.data(), FL_RECORD_FACE_RECT + 2) > 0;
    }
    facesFound += found && frame.face;
    if (i + 1 == warmup) rssAfterWarmup = residentMb();
  }
  double elapsedMs = now() - startMs;
  double rssEnd = residentMb();
  double growth = rssEnd - rssAfterWarmup;

  std::fprintf(out, "soak_frames=%ld\n", frames);
  std::fprintf(out, "soak_faces_found=%ld\n", facesFound);
  std::fprintf(out, "soak_failures=%ld\n", failures);
  std::fprintf(out, "soak_rss_after_warmup_mb=%.3f\n", rssAfterWarmup);
  std::fprintf(out, "soak_rss_end_mb=%.3f\n", rssEnd);
  std::fprintf(out, "soak_rss_growth_mb=%.3f\n", growth);
  std::fprintf(out, "soak_ms_per_frame=%.3f\n", elapsedMs / double(frames));
  std::fflush(out);

  int status = 0;
  if (failures > 0) {
    std::fprintf(stderr, "%ld calls failed\n", failures);
    status = 1;
  }
  if (facesFound == 0) {
    std::fprintf(stderr, "no face found on any photo\n");
    status = 1;
  }
  if (maxGrowthMb >= 0.0 && growth >= maxGrowthMb) {
    std::fprintf(stderr, "resident memory grew by %.3f MB after frame %ld (limit %.3f MB)\n", growth, warmup,
                 maxGrowthMb);
    status = 1;
  }
  return status;
}
