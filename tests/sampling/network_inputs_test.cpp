// Both networks' inputs on real photos, sampled from the host's pixels, against the inputs built the
// way the library first built them (frame copied out turned and reordered, face square cut out with
// zeros, each resized by OpenCV): every shared and dlib photo, as handed over turned and as it is, at
// its own size, 640 x 480 (an exact halving) and 1280 x 720, and faces cut by every edge and corner.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_crop.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "frame_intake.h"
#include "opencv_inputs.h"

namespace {

std::vector<std::string> photoFiles() {
  std::vector<std::string> files;
  for (const std::string& dir : {std::string(FL_PHOTOS_DIR), std::string(FL_DLIB_FACES_DIR)}) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) continue;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) files.push_back(dir + "/" + name);
    }
    closedir(listing);
  }
  std::sort(files.begin(), files.end());
  return files;
}

fl::FaceDetector& detector() {
  static fl::FaceDetector shared(1, 0.7f, 0.3f);
  return shared;
}

bool sameBytes(const std::vector<uint8_t>& sampled, const cv::Mat& expected) {
  return expected.isContinuous() && sampled.size() == expected.total() * expected.elemSize() &&
         std::equal(sampled.begin(), sampled.end(), expected.data);
}

cv::Mat bgraOf(const cv::Mat& bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

// The face square's input, sampled and the old way; true when they agree.
bool faceInputsAgree(fl::RegionResize& sampler, const cv::Mat& bgra, const fl::FaceRect& square) {
  std::vector<uint8_t> sampled(size_t(fl::kLandmarkInputSize) * fl::kLandmarkInputSize * 3);
  const fl::PixelSource frame = fl::turnedBgraFrame(bgra.data, bgra.cols, bgra.rows);
  if (!fl::sampleFaceSquare(sampler, frame, square, fl::kLandmarkInputSize, sampled.data())) return false;
  const cv::Mat expected = fltest::bilinear(
      fltest::paddedRegion(fltest::turnedRgbFrame(bgra), square.x, square.y, square.width, square.height),
      fl::kLandmarkInputSize, fl::kLandmarkInputSize);
  return sameBytes(sampled, expected);
}

// The detector's input, sampled and the old way; the squares it finds in `faces`.
void checkDetectorInput(fl::RegionResize& sampler, const cv::Mat& bgra, std::vector<fl::FaceRect>& faces) {
  std::vector<uint8_t> sampled(size_t(fl::kDetectorInputWidth) * fl::kDetectorInputHeight * 3);
  const fl::PixelSource frame = fl::turnedBgraFrame(bgra.data, bgra.cols, bgra.rows);
  ASSERT_TRUE(fl::sampleDetectorInput(sampler, frame, sampled.data()));
  const cv::Mat expected =
      fltest::bilinear(fltest::turnedRgbFrame(bgra), fl::kDetectorInputWidth, fl::kDetectorInputHeight);
  ASSERT_TRUE(sameBytes(sampled, expected)) << "detector input differs";
  detector().findFacesPrepared(sampled.data(), bgra.cols, bgra.rows, faces, 1.2f, 0.0f);
}

TEST(NetworkInputs, EqualTheOpenCvInputsOnEveryPhotoSizeAndOrientation) {
  const std::vector<std::string> files = photoFiles();
  ASSERT_GE(files.size(), 20u);
  fl::RegionResize sampler;
  int withFace = 0;
  for (const std::string& file : files) {
    const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << file;
    for (const bool handedTurned : {true, false}) {
      cv::Mat shown = photo.clone();
      if (handedTurned) cv::rotate(shown, shown, cv::ROTATE_180);
      for (const cv::Size size : {photo.size(), cv::Size(640, 480), cv::Size(1280, 720)}) {
        SCOPED_TRACE(file + (handedTurned ? " turned " : " as is ") + std::to_string(size.width) + "x" +
                     std::to_string(size.height));
        cv::Mat resized;
        cv::resize(shown, resized, size, 0, 0, cv::INTER_AREA);
        const cv::Mat bgra = bgraOf(resized);
        std::vector<fl::FaceRect> faces;
        checkDetectorInput(sampler, bgra, faces);
        if (HasFatalFailure()) return;
        for (const fl::FaceRect& square : faces) {
          ASSERT_TRUE(faceInputsAgree(sampler, bgra, square))
              << "square " << square.x << "," << square.y << " " << square.width;
        }
        withFace += !faces.empty();
      }
    }
  }
  EXPECT_GE(withFace, 60);  // most photos show a face the detector finds
}

// Frames cut through the face: the detected square (past the cut edge, with zeros) and the square of
// the uncut photo moved with the cut, past the edge by construction.
TEST(NetworkInputs, EqualTheOpenCvInputsOnFacesCutByEveryEdgeAndCorner) {
  fl::RegionResize sampler;
  int pastEdge = 0;
  for (const std::string& file : photoFiles()) {
    const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << file;
    cv::Mat turned;
    cv::rotate(photo, turned, cv::ROTATE_180);  // as a host hands it over: the library sees `photo`
    std::vector<fl::FaceRect> faces;
    checkDetectorInput(sampler, bgraOf(turned), faces);
    if (HasFatalFailure()) return;
    if (faces.empty()) continue;
    const fl::FaceRect face = faces.front();
    const int centreX = std::clamp(face.x + face.width / 2, 1, photo.cols - 1);
    const int centreY = std::clamp(face.y + face.height / 2, 1, photo.rows - 1);
    for (int sideX = -1; sideX <= 1; ++sideX) {
      for (int sideY = -1; sideY <= 1; ++sideY) {
        if (sideX == 0 && sideY == 0) continue;
        // Keep the part of the photo on the far side of the face's centre from the cut edge.
        const int left = sideX < 0 ? centreX : 0, right = sideX > 0 ? centreX : photo.cols;
        const int top = sideY < 0 ? centreY : 0, bottom = sideY > 0 ? centreY : photo.rows;
        SCOPED_TRACE(file + " cut " + std::to_string(sideX) + "," + std::to_string(sideY));
        const cv::Rect kept(left, top, right - left, bottom - top);
        cv::Mat cut;
        cv::rotate(photo(kept), cut, cv::ROTATE_180);
        const cv::Mat bgra = bgraOf(cut);
        std::vector<fl::FaceRect> found;
        checkDetectorInput(sampler, bgra, found);
        if (HasFatalFailure()) return;
        fl::FaceRect moved = face;
        moved.x -= left;
        moved.y -= top;
        ASSERT_TRUE(faceInputsAgree(sampler, bgra, moved));
        ++pastEdge;
        for (const fl::FaceRect& square : found) ASSERT_TRUE(faceInputsAgree(sampler, bgra, square));
      }
    }
  }
  EXPECT_GE(pastEdge, 8 * 15);
}

}  // namespace
