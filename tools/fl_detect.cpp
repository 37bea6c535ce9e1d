// Runs the detector network on a photo and prints the faces it finds above a score of 0.7, after
// box merging, in the photo's own pixels.
//
//   fl_detect PHOTO
#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "face_detector.h"
#include "opencv_inputs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PHOTO\n", argv[0]);
    return 2;
  }
  cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (photo.empty()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  if (detector.runner.session == nullptr) {
    std::fprintf(stderr, "%s: the detector network did not load\n", argv[0]);
    return 1;
  }
  std::vector<fl::DetectionBox> faces;
  fl::detect(detector, photo, faces);
  std::printf("%s: %dx%d, %zu face%s\n", argv[1], photo.cols, photo.rows, faces.size(), faces.size() == 1 ? "" : "s");
  for (size_t i = 0; i < faces.size(); ++i) {
    const fl::DetectionBox& f = faces[i];
    std::printf("face %zu: score %.4f  box (%.1f, %.1f) - (%.1f, %.1f)  size %.1f x %.1f\n", i + 1, f.score, f.x1,
                f.y1, f.x2, f.y2, f.x2 - f.x1 + 1, f.y2 - f.y1 + 1);
  }
  return 0;
}
