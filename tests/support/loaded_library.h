// The shared library as a host sees it: loaded with dlopen, called through its three exports; and
// the patterned records the tests hand it.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "facelandmarks.h"
#include "host_frames.h"
#include "quiet_stdout.h"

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
  // dlclose's result; 0 when nothing was loaded.
  int close() {
    const int status = handle_ != nullptr ? dlclose(handle_) : 0;
    handle_ = nullptr;
    return status;
  }

#ifdef FL_LIBRARY_PATH
  // One per program with Init called once, for tests whose cases share the engine; never unloaded
  // before exit.
  static LoadedLibrary& initialised() {
    static LoadedLibrary* library = [] {
      auto* loaded = new LoadedLibrary;
      loaded->init("");
      return loaded;
    }();
    return *library;
  }
#endif

  // The frame exports with the library's diagnostic lines kept off the program's own output.
  int32_t quietAllPoints(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
    QuietStdout quiet;
    return getAllPoints3d(pixels, width, height, record);
  }
  float quietNormalizedPoints(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
    QuietStdout quiet;
    return getNomalizedPoints3d(pixels, width, height, record);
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
