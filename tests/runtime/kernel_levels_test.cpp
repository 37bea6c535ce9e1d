// Both embedded networks at every instruction-set level this processor runs, on real photos: the
// hand kernels of each level must give what XNNPACK alone gives, and a session keeps the level it
// was created with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "embedded_models.h"
#include "face_detector.h"
#include "face_square.h"
#include "kernel_levels.h"
#include "model_runner.h"
#include "opencv_inputs.h"
#include "session.h"

namespace {

using Outputs = std::map<std::string, std::vector<float>>;

const char* const kMeshOutputs[] = {"conv_faceflag",    "output_mesh_identity", "output_lips",      "output_left_eye",
                                    "output_right_eye", "output_left_iris",     "output_right_iris"};

cv::Mat photo(const std::string& path) {
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  EXPECT_FALSE(image.empty()) << path;
  return image;
}

const std::vector<std::string>& photoPaths() {
  static const std::vector<std::string> paths = {std::string(FL_PHOTOS_DIR) + "/1.jpg",
                                                 std::string(FL_PHOTOS_DIR) + "/5.jpg",
                                                 std::string(FL_DLIB_FACES_DIR) + "/bald_guys.jpg"};
  return paths;
}

Outputs runDetector(fl::ModelRunner& runner, const cv::Mat& image) {
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(320, 240));
  fl::setInput(runner, "input", resized, {127, 127, 127}, {128, 128, 128}, {1, 3, 240, 320}, fl::CAFFE);
  EXPECT_EQ(runner.run(), fl::NO_ERROR);
  return {{"scores", runner.readOutput("scores")}, {"boxes", runner.readOutput("boxes")}};
}

Outputs runMesh(fl::ModelRunner& runner, const cv::Mat& crop) {
  cv::Mat input;
  cv::resize(crop, input, cv::Size(192, 192), 0, 0, cv::INTER_LINEAR);
  fl::setInput(runner, "input_1", input, {0, 0, 0}, {255, 255, 255}, {1, 192, 192, 3}, fl::TENSORFLOW);
  EXPECT_EQ(runner.run(), fl::NO_ERROR);
  Outputs out;
  for (const char* name : kMeshOutputs) out[name] = runner.readOutput(name);
  return out;
}

// 1.2 times the detector's best box, zero outside the photo.
std::vector<cv::Mat> faceCrops() {
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  std::vector<cv::Mat> crops;
  for (const std::string& path : photoPaths()) {
    const cv::Mat image = photo(path);
    std::vector<fl::DetectionBox> boxes;
    fl::detect(detector, image, boxes);
    fl::FaceRect r{};
    if (boxes.empty() || !fl::faceSquare(boxes[0], 1.2f, 0.0f, r)) continue;
    cv::Mat crop(r.height, r.width, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect inside = cv::Rect(r.x, r.y, r.width, r.height) & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() > 0) image(inside).copyTo(crop(inside - cv::Point(r.x, r.y)));
    crops.push_back(crop);
  }
  return crops;
}

float maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  float diff = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
  return diff;
}

std::set<int> rowsAbove(const std::vector<float>& scores, float threshold) {
  std::set<int> rows;
  for (size_t r = 0; 2 * r + 1 < scores.size(); ++r)
    if (scores[2 * r + 1] > threshold) rows.insert(int(r));
  return rows;
}

TEST(KernelLevels, TheDetectorGivesTheSameResultsAtEveryLevel) {
  std::vector<cv::Mat> images;
  for (const std::string& path : photoPaths()) images.push_back(photo(path));
  std::vector<Outputs> baseline;  // at the highest level
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    fltest::ScopedKernelIsaLimit limit(isa);
    fl::ModelRunner runner;
    ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1));
    ASSERT_EQ(runner.session->kernelIsa(), isa);
    // Every level with hand kernels runs some steps by hand, NONE beside XNNPACK none. How many is a choice
    // per level and processor (a kernel may be taken at AVX2 only, where it beats XNNPACK), so
    // the counts of two levels are not ordered.
    const size_t handKernels = runner.session->handKernelSteps();
    EXPECT_EQ(handKernels == 0, !fltest::levelRunsHandKernels(isa)) << handKernels;
    for (size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(photoPaths()[i]);
      const Outputs out = runDetector(runner, images[i]);
      ASSERT_EQ(out.at("scores").size(), 8840u);
      ASSERT_EQ(out.at("boxes").size(), 17680u);
      if (baseline.size() <= i) {
        baseline.push_back(out);
        EXPECT_FALSE(rowsAbove(out.at("scores"), 0.7f).empty()) << "no face found: the comparison would mean little";
        continue;
      }
      EXPECT_LE(maxDiff(out.at("scores"), baseline[i].at("scores")), 1e-4f);
      EXPECT_LE(maxDiff(out.at("boxes"), baseline[i].at("boxes")), 1e-3f);
      EXPECT_EQ(rowsAbove(out.at("scores"), 0.7f), rowsAbove(baseline[i].at("scores"), 0.7f));
    }
  }
}

TEST(KernelLevels, TheFaceMeshNetworkGivesTheSameResultsAtEveryLevel) {
  const std::vector<cv::Mat> crops = faceCrops();
  ASSERT_EQ(crops.size(), photoPaths().size()) << "a face was not found";
  std::vector<Outputs> baseline;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    fltest::ScopedKernelIsaLimit limit(isa);
    fl::ModelRunner runner;
    ASSERT_TRUE(runner.load(landmarkModel, landmarkModelSize, 0, 1, -1));
    ASSERT_EQ(runner.session->kernelIsa(), isa);
    EXPECT_EQ(runner.session->handKernelSteps() == 0, !fltest::levelRunsHandKernels(isa));
    // The fused steps the network's blocks offer, all taken wherever there are hand kernels.
    std::set<std::string> kinds;
    for (size_t i = 0; i < runner.session->stepCount(); ++i) {
      const std::string text = runner.session->describeStep(i);
      kinds.insert(text.substr(0, text.find(' ')));
    }
    for (const char* fused : {"CONV_2D+PRELU", "BLOCK:DW+1x1+ADD+PRELU", "BLOCK:DW/2+1x1+POOL+PAD+ADD+PRELU",
                              "BLOCK:DW/2+1x1+POOL+ADD+PRELU"})
      EXPECT_EQ(kinds.count(fused), size_t(fltest::levelRunsHandKernels(isa))) << fused;
    for (size_t i = 0; i < crops.size(); ++i) {
      SCOPED_TRACE("crop " + std::to_string(i));
      const Outputs out = runMesh(runner, crops[i]);
      if (baseline.size() <= i) {
        baseline.push_back(out);
        EXPECT_GT(out.at("conv_faceflag")[0], 2.0f) << "not a face: the comparison would mean little";
        continue;
      }
      EXPECT_LE(std::fabs(out.at("conv_faceflag")[0] - baseline[i].at("conv_faceflag")[0]), 1e-3f);
      // Coordinates in pixels of the 192 x 192 input.
      for (const char* name : kMeshOutputs) {
        if (std::string(name) == "conv_faceflag") continue;
        EXPECT_LE(maxDiff(out.at(name), baseline[i].at(name)), 1e-3f) << name;
      }
    }
  }
}

// The AVX2 kernels are the AVX-512 ones in narrower vectors and smaller blockings; every sum is
// taken in the same order, so both levels must give the same bits on the face mesh. Some of the
// detector's layers (the Winograd and the narrow head kernels) are taken by hand at one level and
// left to XNNPACK at the other, depending on the processor, so there the two levels agree to the
// rounding of those layers; each kernel's own test holds its builds to the same bits.
TEST(KernelLevels, AvxTwoAndAvx512GiveTheSameBits) {
  if (fl::detectedKernelIsa() != fl::KernelIsa::AVX512) GTEST_SKIP() << "needs a processor with both levels";
  const cv::Mat image = photo(photoPaths()[0]);
  const std::vector<cv::Mat> crops = faceCrops();
  ASSERT_FALSE(crops.empty());
  std::vector<Outputs> detector, mesh;
  for (fl::KernelIsa isa : {fl::KernelIsa::AVX512, fl::KernelIsa::AVX2}) {
    SCOPED_TRACE(fltest::levelName(isa));
    fltest::ScopedKernelIsaLimit limit(isa);
    fl::ModelRunner detectorRunner, meshRunner;
    ASSERT_TRUE(detectorRunner.load(detectorModel, detectorModelSize, 0, 1, -1));
    ASSERT_TRUE(meshRunner.load(landmarkModel, landmarkModelSize, 0, 1, -1));
    ASSERT_EQ(meshRunner.session->kernelIsa(), isa);
    detector.push_back(runDetector(detectorRunner, image));
    mesh.push_back(runMesh(meshRunner, crops[0]));
  }
  EXPECT_LE(maxDiff(detector[0].at("scores"), detector[1].at("scores")), 1e-5f);
  EXPECT_LE(maxDiff(detector[0].at("boxes"), detector[1].at("boxes")), 1e-4f);
  for (const auto& [name, values] : mesh[0]) EXPECT_EQ(values, mesh[1].at(name)) << name;
}

// Without XNNPACK every step that no hand kernel takes runs on our own kernels of the same level
// (the general convolution, max-pool, padding and the element-wise steps): both networks must give
// what they give with XNNPACK, within the tolerances of the levels, at every level.
TEST(KernelLevels, OurOwnStepsGiveXnnpacksResultsAtEveryLevel) {
  if (!FL_WITH_XNNPACK) GTEST_SKIP() << "a build without XNNPACK";
  const cv::Mat image = photo(photoPaths()[2]);
  const std::vector<cv::Mat> crops = faceCrops();
  ASSERT_FALSE(crops.empty());
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    fltest::ScopedKernelIsaLimit limit(isa);
    std::vector<Outputs> detector, mesh;
    for (bool xnnpack : {true, false}) {
      fltest::ScopedXnnpack use(xnnpack);
      fl::ModelRunner detectorRunner, meshRunner;
      ASSERT_TRUE(detectorRunner.load(detectorModel, detectorModelSize, 0, 1, -1));
      ASSERT_TRUE(meshRunner.load(landmarkModel, landmarkModelSize, 0, 1, -1));
      ASSERT_EQ(detectorRunner.session->usesXnnpack(), xnnpack);
      ASSERT_EQ(meshRunner.session->kernelIsa(), isa);
      detector.push_back(runDetector(detectorRunner, image));
      for (const cv::Mat& crop : crops) mesh.push_back(runMesh(meshRunner, crop));
    }
    EXPECT_LE(maxDiff(detector[0].at("scores"), detector[1].at("scores")), 1e-4f);
    EXPECT_LE(maxDiff(detector[0].at("boxes"), detector[1].at("boxes")), 1e-3f);
    EXPECT_EQ(rowsAbove(detector[0].at("scores"), 0.7f), rowsAbove(detector[1].at("scores"), 0.7f));
    EXPECT_FALSE(rowsAbove(detector[0].at("scores"), 0.7f).empty());
    for (size_t i = 0; i < crops.size(); ++i)
      for (const char* name : kMeshOutputs)
        EXPECT_LE(maxDiff(mesh[i].at(name), mesh[crops.size() + i].at(name)), 1e-3f) << name << ", crop " << i;
  }
}

// The level is read once, when a session is created: a later limit neither changes a loaded
// runner's kernels nor its results.
TEST(KernelLevels, ALoadedRunnerKeepsItsLevelWhenTheLimitChanges) {
  const fl::KernelIsa top = fl::detectedKernelIsa();
  if (top == fl::KernelIsa::NONE) GTEST_SKIP() << "only one level on this processor";
  const cv::Mat image = photo(photoPaths()[0]);
  fl::ModelRunner runner;
  fltest::ScopedKernelIsaLimit uncapped(top);
  ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1));
  const size_t handKernels = runner.session->handKernelSteps();
  const Outputs before = runDetector(runner, image);
  fltest::ScopedKernelIsaLimit capped(fl::KernelIsa::NONE);
  EXPECT_EQ(fl::kernelIsa(), fl::KernelIsa::NONE);
  EXPECT_EQ(runner.session->kernelIsa(), top);
  EXPECT_EQ(runner.session->handKernelSteps(), handKernels);
  const Outputs after = runDetector(runner, image);
  EXPECT_EQ(after.at("scores"), before.at("scores"));
  EXPECT_EQ(after.at("boxes"), before.at("boxes"));
}

}  // namespace
