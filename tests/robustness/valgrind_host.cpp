// A minimal host for memcheck: loads the library with dlopen, runs a face frame through both
// exports and a frame without a face through the pixel path, then unloads it, so that whatever
// the library allocated and did not release at unload shows up as lost.
//   valgrind_host LIBRARY PHOTO
#include <cstdio>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "facelandmarks.h"
#include "loaded_library.h"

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
  const cv::Mat face = fltest::hostFrame(photo);
  cv::Mat flat(240, 320, CV_8UC4, cv::Scalar(60, 90, 120, 255));

  std::unique_ptr<fltest::LoadedLibrary> library;
  try {
    library = std::make_unique<fltest::LoadedLibrary>(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }

  int32_t facePixel = 0, flatPixel = 0;
  float score = 0.0f, faceNormalized = 0.0f;
  {
    fltest::QuietStdout quiet;
    library->init("");
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    facePixel = library->getAllPoints3d(face.ptr<uint8_t>(), face.cols, face.rows, record.data());
    score = record[0];
    faceNormalized = library->getNomalizedPoints3d(face.ptr<uint8_t>(), face.cols, face.rows, record.data());
    flatPixel = library->getAllPoints3d(flat.ptr<uint8_t>(), flat.cols, flat.rows, record.data());
  }
  int status = library->close();
  std::printf("face: %d (score %.3f), normalised %.3f; no face: %d; dlclose %d\n", facePixel, score,
              faceNormalized, flatPixel, status);
  // The run must have gone through the landmark pass, or memcheck saw only half the library.
  return facePixel == 0 && flatPixel == 0 && score > 0.5f && status == 0 ? 0 : 1;
}
