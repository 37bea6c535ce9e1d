// One frame of a given size, made from a photo stretched over it, through both exports in a fresh
// process; prints how far the calls raised the process's peak resident memory. Its own process, so
// that the peak is this call's and not some earlier test's.
// Usage: frame_memory_host LIBRARY PHOTO WIDTH HEIGHT
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host_frames.h"
#include "loaded_library.h"

namespace {

double peakResidentMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIBRARY PHOTO WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const cv::Mat photo = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (photo.empty() || width <= 0 || height <= 0) return 2;
  fltest::LoadedLibrary library(argv[1]);
  // The library's lines go nowhere; this program reports on standard error.
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);
  library.init("");
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  {
    // The networks' buffers exist after a first frame of any size.
    const cv::Mat small = fltest::hostFrame(photo);
    library.getAllPoints3d(small.data, small.cols, small.rows, record.data());
  }
  cv::Mat stretched;
  cv::resize(photo, stretched, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  const cv::Mat frame = fltest::hostFrame(stretched);
  stretched.release();
  const double before = peakResidentMb();
  const int32_t pixelResult = library.getAllPoints3d(frame.data, frame.cols, frame.rows, record.data());
  const float score = record[FL_RECORD_SCORE];
  const float normalized = library.getNomalizedPoints3d(frame.data, frame.cols, frame.rows, record.data());
  const int32_t side = flRecordInt(record.data(), FL_RECORD_FACE_RECT + 2);
  const double growth = peakResidentMb() - before;
  std::fprintf(stderr, "frame %dx%d: results %d and %.3f, score %.3f, face square side %d, peak grew by %.1f MB\n",
               width, height, pixelResult, static_cast<double>(normalized), static_cast<double>(score),
               normalized >= 0.0f ? side : 0, growth);
  std::fprintf(stderr, "peak_growth_mb=%.1f\nface_square_side=%d\n", growth, normalized >= 0.0f ? side : 0);
  return 0;
}
