// A minimal host for memcheck: loads the library with dlopen, runs a face frame through both
// exports and a frame without a face through the pixel path, then unloads it, so that whatever
// the library allocated and did not release at unload shows up as lost.
//   valgrind_host LIBRARY PHOTO
#include <cstdio>
#include <cstdint>
#include <vector>

#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quiet_stdout.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY PHOTO\n", argv[0]);
    return 2;
  }
  cv::Mat photo = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (photo.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  cv::Mat face;
  cv::cvtColor(photo, face, cv::COLOR_BGR2BGRA);
  cv::rotate(face, face, cv::ROTATE_180);
  cv::Mat flat(240, 320, CV_8UC4, cv::Scalar(60, 90, 120, 255));

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  auto init = reinterpret_cast<void (*)(const char*)>(dlsym(library, "Init"));
  auto allPoints = reinterpret_cast<int32_t (*)(const uint8_t*, int32_t, int32_t, float*)>(dlsym(library, "getAllPoints3d"));
  auto normalized = reinterpret_cast<float (*)(const uint8_t*, int32_t, int32_t, float*)>(dlsym(library, "getNomalizedPoints3d"));
  if (init == nullptr || allPoints == nullptr || normalized == nullptr) {
    std::fprintf(stderr, "missing export\n");
    return 2;
  }

  int32_t facePixel = 0, flatPixel = 0;
  float score = 0.0f, faceNormalized = 0.0f;
  {
    fltest::QuietStdout quiet;
    init("");
    std::vector<float> record(2073, 0.0f);
    facePixel = allPoints(face.ptr<uint8_t>(), face.cols, face.rows, record.data());
    score = record[0];
    faceNormalized = normalized(face.ptr<uint8_t>(), face.cols, face.rows, record.data());
    flatPixel = allPoints(flat.ptr<uint8_t>(), flat.cols, flat.rows, record.data());
  }
  int status = dlclose(library);
  std::printf("face: %d (score %.3f), normalised %.3f; no face: %d; dlclose %d\n", facePixel, score,
              faceNormalized, flatPixel, status);
  // The run must have gone through the landmark pass, or memcheck saw only half the library.
  return facePixel == 0 && flatPixel == 0 && score > 0.5f && status == 0 ? 0 : 1;
}
