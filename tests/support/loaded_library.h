// The shared library as a host sees it: loaded with dlopen, called through its three exports.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facelandmarks.h"

namespace fltest {

using InitFunction = void (*)(const char*);
using PointsFunction = int32_t (*)(const uint8_t*, int32_t, int32_t, float*);
using NormalizedFunction = float (*)(const uint8_t*, int32_t, int32_t, float*);

class LoadedLibrary {
 public:
#ifdef FL_LIBRARY_PATH
  LoadedLibrary() : LoadedLibrary(FL_LIBRARY_PATH) {}
#endif
  explicit LoadedLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    init = reinterpret_cast<InitFunction>(symbol("Init"));
    getAllPoints3d = reinterpret_cast<PointsFunction>(symbol("getAllPoints3d"));
    getNomalizedPoints3d = reinterpret_cast<NormalizedFunction>(symbol("getNomalizedPoints3d"));
  }
  ~LoadedLibrary() { close(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* symbol(const char* name) {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return address;
  }
  void close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

  InitFunction init = nullptr;
  PointsFunction getAllPoints3d = nullptr;
  NormalizedFunction getNomalizedPoints3d = nullptr;

 private:
  void* handle_ = nullptr;
};

// Everything written to file descriptor 1 while `body` runs (C stdio flushed on both sides).
template <typename Body>
std::string captureStdout(Body&& body) {
  std::fflush(stdout);
  char path[] = "/tmp/fl_stdout_XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) throw std::runtime_error("mkstemp");
  unlink(path);
  const int saved = dup(1);
  dup2(file, 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  ::close(saved);
  std::string text;
  lseek(file, 0, SEEK_SET);
  char buffer[65536];
  ssize_t count;
  while ((count = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(count));
  ::close(file);
  return text;
}

// 4-byte pixels as a host hands them over: BGRA, turned by 180 degrees so the library sees the photo
// upright and reports the photo's own coordinates.
inline cv::Mat hostFrame(const cv::Mat& bgrPhoto) {
  cv::Mat turned;
  cv::rotate(bgrPhoto, turned, cv::ROTATE_180);
  cv::Mat bgra;
  cv::cvtColor(turned, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

inline cv::Mat loadPhoto(const std::string& name) {
  cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/" + name, cv::IMREAD_COLOR);
  if (photo.empty()) throw std::runtime_error("cannot read photo " + name);
  return photo;
}

// A record whose every word holds a distinct, recognisable bit pattern.
inline std::vector<float> patternedRecord() {
  std::vector<float> record(FL_RECORD_WORDS);
  for (int i = 0; i < FL_RECORD_WORDS; ++i) {
    const uint32_t bits = 0x7fc00000u + static_cast<uint32_t>(i);  // distinct quiet NaNs
    std::memcpy(&record[static_cast<size_t>(i)], &bits, 4);
  }
  return record;
}

inline uint32_t wordBits(const std::vector<float>& record, int word) {
  uint32_t bits;
  std::memcpy(&bits, &record[static_cast<size_t>(word)], 4);
  return bits;
}

// Words in [first, last] whose bits differ between two records.
inline std::vector<int> changedWords(const std::vector<float>& a, const std::vector<float>& b, int first,
                                     int last) {
  std::vector<int> changed;
  for (int i = first; i <= last; ++i) {
    if (wordBits(a, i) != wordBits(b, i)) changed.push_back(i);
  }
  return changed;
}

}  // namespace fltest
