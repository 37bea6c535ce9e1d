// The embedded detector network through ModelRunner: its output contract, and agreement with
// OpenCV's DNN module running the upstream ONNX file on real photos.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "embedded_models.h"
#include "model_runner.h"
#include "opencv_inputs.h"

namespace {

// Scores come as two values a row and boxes as four: 2 * 4420 = 8840 and 4 * 4420 = 17680, the
// sizes the tests assert. A model with another row count needs all three numbers changed together.
constexpr int kRows = 4420;
// The reference blob in the comparison test repeats these numbers as a mean of 127 and a scale of
// 1/128, which takes a pixel of 255 to 1. Change both places together, or the two networks are
// compared on different inputs.
const std::array<float, 3> kMean = {127, 127, 127};
const std::array<float, 3> kNorm = {128, 128, 128};

std::vector<std::string> photoPaths() {
  std::vector<std::string> paths;
  for (const char* dir : {FL_PHOTOS_DIR, FL_DLIB_FACES_DIR})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".jpg") paths.push_back(entry.path().string());
  // Directory iteration has no specified order, so sorting makes the photos run in the same order
  // each time.
  std::sort(paths.begin(), paths.end());
  return paths;
}

cv::dnn::Net openCvDetector() {
  std::ifstream file(FL_DETECTOR_ONNX_PATH, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  return net;
}

class DetectorNetwork : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1)); }

  // A failed ASSERT here returns from this helper only, not from the test. The vectors are then
  // still empty, and the callers' size checks stop the test before it indexes them.
  void runOn(const cv::Mat& image320x240, std::vector<float>& scores, std::vector<float>& boxes) {
    fl::setInput(runner, "input", image320x240, kMean, kNorm, {1, 3, 240, 320}, fl::CAFFE);
    ASSERT_EQ(runner.run(), fl::NO_ERROR);
    scores = runner.readOutput("scores");
    boxes = runner.readOutput("boxes");
  }

  fl::ModelRunner runner;
};

TEST_F(DetectorNetwork, MeetsItsOutputContract) {
  ASSERT_EQ(runner.inputTensors.size(), 1u);
  EXPECT_EQ(runner.inputTensors.begin()->first, "input");
  EXPECT_EQ(runner.outputTensors.count("scores"), 1u);
  EXPECT_EQ(runner.outputTensors.count("boxes"), 1u);

  cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/1.jpg");
  ASSERT_FALSE(photo.empty());
  cv::resize(photo, photo, cv::Size(320, 240));
  std::vector<float> scores, boxes;
  runOn(photo, scores, boxes);
  ASSERT_EQ(scores.size(), 8840u);
  ASSERT_EQ(boxes.size(), 17680u);
  for (int r = 0; r < kRows; ++r) {
    // The two values of a row are complementary shares; the comparison test thresholds the second,
    // at 2 * r + 1.
    EXPECT_NEAR(scores[2 * r] + scores[2 * r + 1], 1.0f, 1e-5f) << "row " << r;
    EXPECT_GE(scores[2 * r], 0.0f);
    EXPECT_GE(scores[2 * r + 1], 0.0f);
  }
}

TEST_F(DetectorNetwork, AgreesWithOpenCvDnnOnRealPhotos) {
  cv::dnn::Net reference = openCvDetector();
  int facesSeen = 0;
  for (const std::string& path : photoPaths()) {
    SCOPED_TRACE(path);
    cv::Mat photo = cv::imread(path);
    ASSERT_FALSE(photo.empty());
    cv::Mat resized;
    cv::resize(photo, resized, cv::Size(320, 240));

    std::vector<float> scores, boxes;
    runOn(resized, scores, boxes);
    ASSERT_EQ(scores.size(), 8840u);
    ASSERT_EQ(boxes.size(), 17680u);

    // The last argument keeps the channel order that imread produced instead of swapping red and
    // blue.
    cv::Mat blob = cv::dnn::blobFromImage(resized, 1.0 / 128, cv::Size(320, 240), cv::Scalar(127, 127, 127), false);
    reference.setInput(blob, "input");
    std::vector<cv::Mat> outs;
    reference.forward(outs, std::vector<cv::String>{"scores", "boxes"});
    ASSERT_EQ(outs[0].total(), 8840u);
    ASSERT_EQ(outs[1].total(), 17680u);
    const float* refScores = outs[0].ptr<float>();
    const float* refBoxes = outs[1].ptr<float>();

    float scoreDiff = 0, boxDiff = 0;
    for (size_t i = 0; i < scores.size(); ++i) scoreDiff = std::max(scoreDiff, std::fabs(scores[i] - refScores[i]));
    for (size_t i = 0; i < boxes.size(); ++i) boxDiff = std::max(boxDiff, std::fabs(boxes[i] - refBoxes[i]));
    EXPECT_LE(scoreDiff, 1e-4f);
    EXPECT_LE(boxDiff, 1e-3f);

    // Comparing row indices is stricter near the threshold than the tolerance above: 0.69996
    // against 0.70003 passes as a difference but puts the row in one set only.
    std::set<int> ours, theirs;
    for (int r = 0; r < kRows; ++r) {
      if (scores[2 * r + 1] > 0.7f) ours.insert(r);
      if (refScores[2 * r + 1] > 0.7f) theirs.insert(r);
    }
    EXPECT_EQ(ours, theirs);
    // Counts photos with at least one row above the threshold, not rows or faces, so several
    // detections in one photo add 1.
    facesSeen += !ours.empty();
  }
  // The comparison means little unless faces were actually found.
  EXPECT_GE(facesSeen, 10);
}

}  // namespace
