// The landmark pass through the real network on real faces: against dlib's 68-point annotations,
// and on the detector's faces in the project photos. Every crop is drawn with its 478 points into
// FL_TEST_ARTIFACTS_DIR for a look.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dlib_annotated_faces.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "opencv_inputs.h"

namespace {

using fl::Point3;

using fltest::AnnotatedFace;

// The square of `side` pixels at (x, y), as the pipeline cuts it; zero where it leaves the image.
cv::Mat paddedSquare(const cv::Mat& image, int x, int y, int side) {
  cv::Mat crop(side, side, image.type(), cv::Scalar::all(0));
  const cv::Rect square(x, y, side, side);
  const cv::Rect inside = square & cv::Rect(0, 0, image.cols, image.rows);
  if (inside.area() > 0) image(inside).copyTo(crop(inside - square.tl()));
  return crop;
}

cv::Mat readRgb(const std::string& path) {
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  cv::Mat rgb;
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// Mesh points grey, lips/eye refined points green, irises red, on the crop enlarged for a look.
void drawPoints(const cv::Mat& rgbCrop, const Point3* points, const fl::FaceLandmarker& lm,
                const std::string& name) {
  const int kView = 576;
  const float f = static_cast<float>(kView) / rgbCrop.cols;
  cv::Mat view;
  cv::resize(rgbCrop, view, cv::Size(kView, kView), 0, 0, cv::INTER_CUBIC);
  cv::cvtColor(view, view, cv::COLOR_RGB2BGR);
  std::vector<cv::Scalar> colour(fl::kLandmarkCount, cv::Scalar(200, 200, 200));
  for (int32_t i : lm.lipsRefineIndices) colour[i] = cv::Scalar(0, 220, 0);
  for (int32_t i : lm.leftEyeRefineIndices) colour[i] = cv::Scalar(0, 220, 0);
  for (int32_t i : lm.rightEyeRefineIndices) colour[i] = cv::Scalar(0, 220, 0);
  for (int32_t i : lm.irisIndices) colour[i] = cv::Scalar(0, 0, 255);
  for (int i = 0; i < fl::kLandmarkCount; ++i) {
    cv::circle(view, cv::Point2f(points[i].x * f, points[i].y * f), i >= 468 ? 3 : 2, colour[i], cv::FILLED,
               cv::LINE_AA);
  }
  cv::imwrite(std::string(FL_TEST_ARTIFACTS_DIR) + "/" + name + ".png", view);
}

bool networkLoaded(const fl::FaceLandmarker& lm) { return lm.runner.session != nullptr; }

// Where the square comes from: the annotated box enlarged 1.2 times, or the pipeline's own square,
// the detector's face whose centre lies in the annotated box.
enum class CropSource { annotatedBox, detector };

TEST(LandmarksOnRealFaces, MeshAgreesWithAnnotatedFaces) {
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  fl::FaceLandmarker lm(1);
  ASSERT_TRUE(networkLoaded(lm));
  const std::string dir = FL_DLIB_FACES_DIR;
  const std::vector<AnnotatedFace> faces = fltest::readAllAnnotatedFaces(dir);
  ASSERT_GE(faces.size(), 20u);

  std::vector<Point3> points(fl::kLandmarkCount);
  for (CropSource source : {CropSource::annotatedBox, CropSource::detector}) {
    const char* sourceName = source == CropSource::detector ? "detector" : "box";
    SCOPED_TRACE(sourceName);
    double errorSum = 0;
    double worst = 0;
    std::string worstName;
    for (size_t n = 0; n < faces.size(); ++n) {
      const AnnotatedFace& face = faces[n];
      ASSERT_EQ(face.parts.size(), 68u) << face.file;
      const cv::Mat rgb = readRgb(dir + "/" + face.file);
      ASSERT_FALSE(rgb.empty()) << face.file;
      int side = static_cast<int>(1.2f * static_cast<float>(std::max(face.box.width, face.box.height)));
      int x = face.box.x + face.box.width / 2 - side / 2;
      int y = face.box.y + face.box.height / 2 - side / 2;
      if (source == CropSource::detector) {
        std::vector<fl::FaceRect> rects;
        fl::findFaces(detector, rgb, rects, 1.2f, 0.0f);
        auto found = std::find_if(rects.begin(), rects.end(), [&](const fl::FaceRect& r) {
          return face.box.contains(cv::Point(r.x + r.width / 2, r.y + r.height / 2));
        });
        ASSERT_NE(found, rects.end()) << face.file << " face " << n << ": not detected";
        x = found->x;
        y = found->y;
        side = found->width;
      }
      const cv::Mat crop = paddedSquare(rgb, x, y, side);
      float score = 0;
      ASSERT_EQ(fl::infer(lm, crop, points.data(), &score), fl::kLandmarksDone) << face.file;
      const std::string name = std::string("landmarks_") + sourceName + "_" +
                               face.file.substr(0, face.file.rfind('.')) + "_" + std::to_string(n);
      drawPoints(crop, points.data(), lm, name);
      EXPECT_GT(score, 0.5f) << name;

      const double error = fltest::annotationError(
          [&](int i) { return cv::Point2f(points[i].x + x, points[i].y + y); }, face.parts);
      std::printf("%-48s side %4d score %.4f error %.4f\n", name.c_str(), side, score, error);
      errorSum += error;
      if (error > worst) {
        worst = error;
        worstName = name;
      }
    }
    const double mean = errorSum / faces.size();
    std::printf("%s squares: mean error %.4f of the eye distance over %zu faces, worst %.4f (%s)\n",
                sourceName, mean, faces.size(), worst, worstName.c_str());
    RecordProperty(std::string("mean_error_") + sourceName, std::to_string(mean));
    EXPECT_LT(mean, 0.08);
    EXPECT_LT(worst, 0.2) << worstName;
  }
}

}  // namespace

namespace {

std::vector<cv::Point2f> contourOf(const Point3* points, const int32_t* indices, int count) {
  std::vector<cv::Point2f> c;
  for (int k = 0; k < count; ++k) c.emplace_back(points[indices[k]].x, points[indices[k]].y);
  return c;
}

// The detector's first face of each photo, cut as the pipeline cuts it; the irises must sit inside
// their eyelids, which only holds when the refinement wrote each output onto the right points.
TEST(LandmarksOnRealFaces, DetectedFacesGetIrisesInsideTheirEyelids) {
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  fl::FaceLandmarker lm(1);
  ASSERT_TRUE(networkLoaded(lm));
  const char* photos[] = {"1", "2", "3", "5", "6", "8", "9", "10", "11", "12"};
  int faces = 0;
  std::vector<Point3> points(fl::kLandmarkCount);
  for (const char* photo : photos) {
    const cv::Mat rgb = readRgb(std::string(FL_PHOTOS_DIR) + "/" + photo + ".jpg");
    ASSERT_FALSE(rgb.empty()) << photo;
    std::vector<fl::FaceRect> rects;
    fl::findFaces(detector, rgb, rects, 1.2f, 0.0f);
    if (rects.empty()) {
      std::printf("photo %s: no face found\n", photo);
      continue;
    }
    ++faces;
    const fl::FaceRect& r = rects[0];
    const cv::Mat crop = paddedSquare(rgb, r.x, r.y, r.width);
    float score = 0;
    ASSERT_EQ(fl::infer(lm, crop, points.data(), &score), fl::kLandmarksDone) << photo;
    drawPoints(crop, points.data(), lm, std::string("landmarks_photo_") + photo);
    std::printf("photo %s: face %d,%d side %d, score %.4f\n", photo, r.x, r.y, r.width, score);
    EXPECT_GT(score, 0.9f) << photo;

    const auto leftLid = contourOf(points.data(), lm.leftEyeIndices.data(), 16);
    const auto rightLid = contourOf(points.data(), lm.rightEyeIndices.data(), 16);
    EXPECT_GT(cv::pointPolygonTest(leftLid, cv::Point2f(points[468].x, points[468].y), false), 0) << photo;
    EXPECT_GT(cv::pointPolygonTest(rightLid, cv::Point2f(points[473].x, points[473].y), false), 0) << photo;
    // The left eye lies on the image's left.
    EXPECT_LT(points[468].x, points[473].x) << photo;
    for (int i = 469; i < 473; ++i) EXPECT_EQ(points[i].z, points[468].z) << photo;
    for (int i = 474; i < 478; ++i) EXPECT_EQ(points[i].z, points[473].z) << photo;
  }
  EXPECT_GE(faces, 8);
}

// Crops without a face get a low score: a flat grey square, noise, and a wall of one of the photos.
TEST(LandmarksOnRealFaces, CropsWithoutAFaceScoreLow) {
  fl::FaceLandmarker lm(1);
  ASSERT_TRUE(networkLoaded(lm));
  cv::Mat noise(192, 192, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat rgb = readRgb(std::string(FL_DLIB_FACES_DIR) + "/2008_001322.jpg");
  ASSERT_FALSE(rgb.empty());
  const std::pair<const char*, cv::Mat> crops[] = {
      {"grey", cv::Mat(150, 150, CV_8UC3, cv::Scalar::all(128))},
      {"noise", noise},
      {"background", rgb(cv::Rect(0, 0, 90, 90)).clone()},
  };
  std::vector<Point3> points(fl::kLandmarkCount);
  for (const auto& [name, crop] : crops) {
    float score = 1;
    ASSERT_EQ(fl::infer(lm, crop, points.data(), &score), fl::kLandmarksDone) << name;
    std::printf("%s: score %.4f\n", name, score);
    EXPECT_LT(score, 0.5f) << name;
  }
}

}  // namespace

namespace {

// The same face stretched: the network sees nearly the same 192 x 192 input, so the points must
// stretch with the crop, x with its width and y with its height, z with the larger factor.
TEST(LandmarksOnRealFaces, StretchedCropsGiveStretchedPoints) {
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  fl::FaceLandmarker lm(1);
  ASSERT_TRUE(networkLoaded(lm));
  const cv::Mat rgb = readRgb(std::string(FL_PHOTOS_DIR) + "/2.jpg");
  ASSERT_FALSE(rgb.empty());
  std::vector<fl::FaceRect> rects;
  fl::findFaces(detector, rgb, rects, 1.2f, 0.0f);
  ASSERT_FALSE(rects.empty());
  cv::Mat square;
  cv::resize(paddedSquare(rgb, rects[0].x, rects[0].y, rects[0].width), square, cv::Size(192, 192), 0, 0,
             cv::INTER_AREA);
  std::vector<Point3> base(fl::kLandmarkCount), stretched(fl::kLandmarkCount);
  float score;
  ASSERT_EQ(fl::infer(lm, square, base.data(), &score), fl::kLandmarksDone);

  const std::pair<int, int> factors[] = {{2, 1}, {1, 2}, {2, 2}, {3, 1}};
  for (auto [fx, fy] : factors) {
    SCOPED_TRACE(testing::Message() << fx << "x" << fy);
    cv::Mat crop;
    cv::resize(square, crop, cv::Size(192 * fx, 192 * fy), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(fl::infer(lm, crop, stretched.data(), &score), fl::kLandmarksDone);
    const float fz = static_cast<float>(std::max(fx, fy));
    double dx = 0, dy = 0, dz = 0;
    for (int i = 0; i < fl::kLandmarkCount; ++i) {
      dx += std::abs(stretched[i].x / fx - base[i].x);
      dy += std::abs(stretched[i].y / fy - base[i].y);
      dz += std::abs(stretched[i].z / fz - base[i].z);
    }
    dx /= fl::kLandmarkCount;
    dy /= fl::kLandmarkCount;
    dz /= fl::kLandmarkCount;
    std::printf("%dx%d: mean deviation in 192-pixels x %.3f y %.3f z %.3f\n", fx, fy, dx, dy, dz);
    EXPECT_LT(dx, 1.0);
    EXPECT_LT(dy, 1.0);
    EXPECT_LT(dz, 1.0);
  }
}

}  // namespace
