#include "loaded_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace flrobust {

namespace {

// Sends file descriptor 1 to /dev/null for its lifetime; stdio's buffer is flushed on both sides
// so that the library's lines never reach the real output.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    close(devNull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

template <typename T>
T symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (address == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<T>(address);
}

}  // namespace

LoadedLibrary::LoadedLibrary() {
  handle_ = dlopen(FL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  auto init = symbol<InitFunction>(handle_, "Init");
  allPoints_ = symbol<AllPointsFunction>(handle_, "getAllPoints3d");
  normalized_ = symbol<NormalizedFunction>(handle_, "getNomalizedPoints3d");
  init("");
}

LoadedLibrary& LoadedLibrary::instance() {
  static LoadedLibrary library;
  return library;
}

int32_t LoadedLibrary::allPoints(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
  QuietStdout quiet;
  return allPoints_(pixels, width, height, record);
}

float LoadedLibrary::normalized(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
  QuietStdout quiet;
  return normalized_(pixels, width, height, record);
}

std::vector<float> patternedRecord() {
  std::vector<float> record(kRecordWords);
  for (int i = 0; i < kRecordWords; ++i) record[i] = -1000.0f - float(i);
  return record;
}

const cv::Mat& singleFacePhoto() {
  static cv::Mat photo = [] {
    cv::Mat whole = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg", cv::IMREAD_COLOR);
    return whole.empty() ? whole : whole(cv::Rect(347, 38, 480, 420)).clone();
  }();
  return photo;
}

cv::Mat hostFrame(const cv::Mat& uprightBgr) {
  cv::Mat bgra;
  cv::cvtColor(uprightBgr, bgra, cv::COLOR_BGR2BGRA);
  cv::rotate(bgra, bgra, cv::ROTATE_180);
  return bgra;
}

std::vector<cv::Point2f> recordPoints(const std::vector<float>& record) {
  std::vector<cv::Point2f> points(kPointCount);
  for (int i = 0; i < kPointCount; ++i)
    points[i] = {record[kPointsWord + 3 * i], record[kPointsWord + 3 * i + 1]};
  return points;
}

bool pointsWritten(const std::vector<float>& record) {
  for (int w = kPointsWord; w < kRecordWords; ++w) {
    uint32_t bits;
    std::memcpy(&bits, &record[w], 4);
    if (bits != 0) return true;
  }
  return false;
}

cv::Rect2f meshBounds(const std::vector<float>& record) {
  auto points = recordPoints(record);
  float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (int i = 0; i < 468; ++i) {
    minX = std::min(minX, points[i].x), maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y), maxY = std::max(maxY, points[i].y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace flrobust
