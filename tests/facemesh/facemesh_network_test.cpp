// The embedded face-mesh network, run through ModelRunner: its contract, agreement with a plain
// numpy run of the original file, and its behaviour on real faces and on crops without a face.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "embedded_models.h"
#include "face_detector.h"
#include "facemesh_reference.h"
#include "face_square.h"
#include "model_runner.h"
#include "opencv_inputs.h"

namespace {

// Mesh landmark refined by the k-th point of the lips / left eye / right eye output.
constexpr std::array<int, 80> kLipsSubset = {
    61,  146, 91,  181, 84,  17,  314, 405, 321, 375, 291, 185, 40,  39,  37,  0,   267, 269, 270, 409,
    78,  95,  88,  178, 87,  14,  317, 402, 318, 324, 308, 191, 80,  81,  82,  13,  312, 311, 310, 415,
    76,  77,  90,  180, 85,  16,  315, 404, 320, 307, 306, 184, 74,  73,  72,  11,  302, 303, 304, 408,
    62,  96,  89,  179, 86,  15,  316, 403, 319, 325, 292, 183, 42,  41,  38,  12,  268, 271, 272, 407};
// The order matters beyond the pairing with the eye output: its first 16 entries are the points
// eyelid() joins, 33 to 133 along one lid and 173 back to 246 along the other.
constexpr std::array<int, 71> kLeftEyeSubset = {
    33,  7,   163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173, 130, 25,
    110, 24,  23,  22,  26,  112, 243, 247, 30,  29,  27,  28,  56,  190, 226, 31,  228, 229,
    230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189, 35,  124, 46,  53,  52,  65,
    143, 111, 117, 118, 119, 120, 121, 128, 245, 156, 70,  63,  105, 66,  107, 55,  193};
constexpr std::array<int, 71> kRightEyeSubset = {
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398, 359, 255,
    339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414, 446, 261, 448, 449,
    450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276, 283, 282, 295,
    372, 340, 346, 347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417};

// This order is shared by kOutputSizes, by the indexes into MeshResult::outputs and by the
// concatenated reference values, so all of them must change together.
const char* const kOutputNames[] = {"conv_faceflag",   "output_mesh_identity", "output_lips",      "output_left_eye",
                                    "output_right_eye", "output_left_iris",     "output_right_iris"};
// In floats: 1404 is 468 mesh points of x, y, z; 160 is 80 lip points of x, y; 142 is 71 eye
// points and 10 is 5 iris points.
const size_t kOutputSizes[] = {1, 1404, 160, 142, 142, 10, 10};

struct MeshResult {
  std::array<std::vector<float>, 7> outputs;  // in kOutputNames order
  float faceFlag() const { return outputs[0][0]; }
  const std::vector<float>& mesh() const { return outputs[1]; }
};

// The network's face flag is a raw value, 0 meaning 0.5. The limits used below, 0.99 and 0.2,
// correspond to about 4.6 and -1.39.
float sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

std::string artifactsDir() {
  // The environment variable wins over the directory fixed at build time, so the output can be
  // redirected without rebuilding.
  const char* dir = std::getenv("FL_TEST_ARTIFACTS_DIR");
  return dir ? dir : FL_TEST_ARTIFACTS_DIR;
}

class FaceMeshNetwork : public testing::Test {
 protected:
  // The network is loaded once for the whole suite, and the tests use the one runner in turn.
  // Loading isn't asserted here but in SetUp, where a fatal failure keeps each test body from
  // running.
  static void SetUpTestSuite() {
    runner = new fl::ModelRunner();
    loaded = runner->load(landmarkModel, landmarkModelSize, 0, 1, -1);
  }
  static void TearDownTestSuite() {
    delete runner;
    runner = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(loaded) << "the embedded face-mesh network did not load"; }

  // crop: any size, 3 channels; it is stretched to the network's 192 x 192 as the landmark pass does.
  static MeshResult run(const cv::Mat& crop) {
    cv::Mat input;
    cv::resize(crop, input, cv::Size(192, 192), 0, 0, cv::INTER_LINEAR);
    fl::setInput(*runner, "input_1", input, {0, 0, 0}, {255, 255, 255}, {1, 192, 192, 3}, fl::TENSORFLOW);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. After a failed run the outputs are still read, and the caller goes on.
    EXPECT_EQ(runner->run(), 0);
    MeshResult result;
    // Stored in vectors of the result, so it stays valid when the next run overwrites the
    // session's outputs.
    for (size_t i = 0; i < 7; ++i) result.outputs[i] = runner->readOutput(kOutputNames[i]);
    return result;
  }

  static fl::ModelRunner* runner;
  static bool loaded;
};
fl::ModelRunner* FaceMeshNetwork::runner = nullptr;
bool FaceMeshNetwork::loaded = false;

TEST_F(FaceMeshNetwork, OffersOneInputAndTheSevenOutputsWithTheirSizes) {
  ASSERT_EQ(runner->inputTensors.size(), 1u);
  EXPECT_EQ(runner->inputTensors.begin()->first, "input_1");
  EXPECT_EQ(runner->outputTensors.size(), 7u);
  cv::Mat grey(192, 192, CV_8UC3, cv::Scalar(128, 128, 128));
  const MeshResult result = run(grey);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(result.outputs[i].size(), kOutputSizes[i]) << kOutputNames[i];
    for (float v : result.outputs[i]) ASSERT_TRUE(std::isfinite(v)) << kOutputNames[i];
  }
}

// ---------------------------------------------------------------------------------------------
// Real faces: 1.2 times the detector's best box, taken from the upright photo.

struct FaceCrop {
  std::string name;
  cv::Mat crop;  // the square, any size, zero outside the photo
};

cv::Mat squareCrop(const cv::Mat& image, const fl::FaceRect& r) {
  cv::Mat crop(r.height, r.width, CV_8UC3, cv::Scalar::all(0));
  // The part of the square that lies in the photo. With x = -20 and width 100 it starts at photo
  // column 0 and is 80 wide.
  const cv::Rect inside = cv::Rect(r.x, r.y, r.width, r.height) & cv::Rect(0, 0, image.cols, image.rows);
  // Subtracting the square's corner turns photo coordinates into crop coordinates, so those 80
  // columns land at crop column 20 and the first 20 stay black. A square wholly outside the photo
  // stays black altogether.
  if (inside.area() > 0) image(inside).copyTo(crop(inside - cv::Point(r.x, r.y)));
  return crop;
}

const std::vector<FaceCrop>& realFaces() {
  // Runs once, on the first call; later tests get the same crops without detecting again.
  static const std::vector<FaceCrop> faces = [] {
    std::vector<std::string> paths;
    for (const char* name : {"1", "2", "3", "5", "6", "8", "9", "10", "11", "12"})
      paths.push_back(std::string(FL_PHOTOS_DIR) + "/" + name + ".jpg");
    for (const char* name : {"Tom_Cruise_avp_2014_4", "bald_guys", "2008_002506", "2009_004587", "2008_001322"})
      paths.push_back(std::string(FL_DLIB_FACES_DIR) + "/" + name + ".jpg");
    fl::FaceDetector detector(1, 0.7f, 0.3f);
    std::vector<FaceCrop> result;
    for (const std::string& path : paths) {
      const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      // Unreadable photos and those without a usable face are passed over, so the list can be
      // shorter than the paths. Callers must check its size.
      if (image.empty()) continue;
      std::vector<fl::DetectionBox> boxes;
      fl::detect(detector, image, boxes);
      fl::FaceRect rect{};
      // The emptiness test has to come first, as it protects boxes[0].
      if (boxes.empty() || !fl::faceSquare(boxes[0], 1.2f, 0.0f, rect)) continue;
      // Keeps the bare name for traces and output files: a path ending in /2008_002506.jpg gives
      // 2008_002506.
      const std::string base = path.substr(path.rfind('/') + 1);
      result.push_back({base.substr(0, base.rfind('.')), squareCrop(image, rect)});
    }
    return result;
  }();
  return faces;
}

// Mean distance in the image plane. The strides differ, three floats per mesh point and two per
// refined point, and the mesh depth is left out. For lips point 0, landmark 61, refined[0] and [1]
// are compared with mesh[183] and [184].
double meanRefineDistance(const std::vector<float>& mesh, const std::vector<float>& refined, const int* subset,
                          size_t count) {
  double sum = 0;
  for (size_t k = 0; k < count; ++k)
    sum += std::hypot(refined[2 * k] - mesh[3 * subset[k]], refined[2 * k + 1] - mesh[3 * subset[k] + 1]);
  return sum / double(count);
}

// The closed eyelid line: entries 0..8 along one lid, then back along the other (15..9).
std::vector<cv::Point2f> eyelid(const std::vector<float>& eye) {
  std::vector<cv::Point2f> polygon;
  for (int k = 0; k <= 8; ++k) polygon.emplace_back(eye[2 * k], eye[2 * k + 1]);
  // Goes backwards so that the outline closes without crossing itself; taking 9 to 15 in rising
  // order would jump from one eye corner to the other.
  for (int k = 15; k >= 9; --k) polygon.emplace_back(eye[2 * k], eye[2 * k + 1]);
  return polygon;
}

void saveOverlay(const std::string& name, const cv::Mat& crop, const MeshResult& r) {
  const int scale = 4;
  cv::Mat view;
  cv::resize(crop, view, cv::Size(192 * scale, 192 * scale), 0, 0, cv::INTER_LINEAR);
  // Landmarks are in the 192-pixel units of the network input, so x = 96 lands on column 384 of
  // the 768-pixel view.
  auto at = [&](float x, float y) { return cv::Point(cvRound(x * scale), cvRound(y * scale)); };
  for (size_t i = 0; i < 468; ++i) cv::circle(view, at(r.mesh()[3 * i], r.mesh()[3 * i + 1]), 2, {0, 255, 0}, -1);
  // Colours are in BGR order: mesh points green, refined lips and eyes red, eyelid lines yellow,
  // irises blue.
  for (size_t o : {2, 3, 4})
    for (size_t k = 0; 2 * k < r.outputs[o].size(); ++k)
      cv::circle(view, at(r.outputs[o][2 * k], r.outputs[o][2 * k + 1]), 2, {0, 0, 255}, -1);
  for (size_t o : {3, 4}) {
    std::vector<cv::Point> lid;
    for (const cv::Point2f& p : eyelid(r.outputs[o])) lid.push_back(at(p.x, p.y));
    cv::polylines(view, lid, true, {0, 255, 255}, 1);
  }
  for (size_t o : {5, 6})
    for (size_t k = 0; k < 5; ++k)
      cv::circle(view, at(r.outputs[o][2 * k], r.outputs[o][2 * k + 1]), k == 0 ? 4 : 3, {255, 0, 0}, -1);
  cv::putText(view, name + "  face " + std::to_string(sigmoid(r.faceFlag())), {8, 24}, cv::FONT_HERSHEY_SIMPLEX, 0.7,
              {255, 255, 255}, 2);
  cv::imwrite(artifactsDir() + "/facemesh_" + name + ".png", view);
}

TEST_F(FaceMeshNetwork, FindsTheFaceAndRefinesItsFeaturesOnRealFaces) {
  const std::vector<FaceCrop>& faces = realFaces();
  // Of 15 photos up to three may be passed over before the sample counts as too small.
  ASSERT_GE(faces.size(), 12u) << "the detector found too few of the photos' faces";
  int saved = 0;
  for (const FaceCrop& face : faces) {
    SCOPED_TRACE(face.name);
    const MeshResult r = run(face.crop);
    EXPECT_GT(sigmoid(r.faceFlag()), 0.99f);
    // Each refined point lies near the mesh point it refines (192-pixel units).
    const double lips = meanRefineDistance(r.mesh(), r.outputs[2], kLipsSubset.data(), kLipsSubset.size());
    const double left = meanRefineDistance(r.mesh(), r.outputs[3], kLeftEyeSubset.data(), kLeftEyeSubset.size());
    const double right = meanRefineDistance(r.mesh(), r.outputs[4], kRightEyeSubset.data(), kRightEyeSubset.size());
    EXPECT_LT(lips, 6.0);
    EXPECT_LT(left, 6.0);
    EXPECT_LT(right, 6.0);
    // Each iris centre lies inside its own eyelid line.
    for (int side = 0; side < 2; ++side) {
      const std::vector<float>& iris = r.outputs[5 + side];
      // Without distance measuring the result is 1 inside, 0 on the line and -1 outside, so a
      // centre exactly on the eyelid line fails too. Outputs 3 and 5 belong to the left eye, 4 and
      // 6 to the right.
      EXPECT_GT(cv::pointPolygonTest(eyelid(r.outputs[3 + side]), cv::Point2f(iris[0], iris[1]), false), 0)
          << (side == 0 ? "left" : "right") << " iris centre outside its eyelid";
    }
    std::printf("%-24s face %.5f  lips %.2f  left eye %.2f  right eye %.2f px\n", face.name.c_str(),
                sigmoid(r.faceFlag()), lips, left, right);
    // The counter stands first so that it rises for each face: the first five are always drawn,
    // later ones only when a distance passes 4, which is still within the limit of 6.
    if (saved++ < 5 || std::max({lips, left, right}) > 4.0) saveOverlay(face.name, face.crop, r);
  }
}

// ---------------------------------------------------------------------------------------------
// Crops without a face.

cv::Mat skyCrop() {
  cv::Mat sky(256, 256, CV_8UC3);
  for (int y = 0; y < sky.rows; ++y)
    for (int x = 0; x < sky.cols; ++x) {
      // Goes from 0 in the top row to 1 in the bottom one, since the image has 256 rows. The first
      // channel falls from 235 to 195.
      const float t = y / 255.0f;
      sky.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(235 - 40 * t), cv::saturate_cast<uchar>(190 - 30 * t + 15 * std::sin(x * 0.03f)),
                                          cv::saturate_cast<uchar>(120 - 30 * t));
    }
  // With a zero size OpenCV derives the kernel from the sigma of 3.
  cv::GaussianBlur(sky, sky, cv::Size(0, 0), 3);
  return sky;
}

cv::Mat wallCrop() {
  cv::Mat wall(200, 200, CV_8UC3, cv::Scalar(170, 185, 200));
  cv::Mat grain(wall.size(), CV_8UC3);
  // Negative samples saturate to 0 in an 8-bit image, so the grain only brightens the wall and
  // leaves about half the values unchanged.
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
  cv::add(wall, grain, wall);
  for (int y = 40; y < wall.rows; y += 50) cv::line(wall, {0, y}, {wall.cols, y}, {140, 150, 160}, 3);
  return wall;
}

cv::Mat noiseCrop() {
  cv::Mat noise(192, 192, CV_8UC3);
  // Resets OpenCV's default generator, so each call gives the same picture whatever was drawn
  // before. The upper bound of randu is exclusive, hence 256 to reach 255.
  cv::theRNG().state = 12345;
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  return noise;
}

// A square of a photo that shows no face.
cv::Mat photoPatch(const std::string& path, int side) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  // Takes the top left corner, and side must fit in the photo or OpenCV throws. A missing photo
  // comes back empty for the caller to assert on; clone gives the patch its own pixels.
  return image.empty() ? image : image(cv::Rect(0, 0, side, side)).clone();
}

TEST_F(FaceMeshNetwork, GivesALowFaceFlagWithoutAFace) {
  const std::string faces = FL_DLIB_FACES_DIR;
  const std::pair<const char*, cv::Mat> crops[] = {
      {"sky", skyCrop()},
      {"wall", wallCrop()},
      {"noise", noiseCrop()},
      {"foliage", photoPatch(faces + "/2008_001322.jpg", 110)},
      {"white_wall", photoPatch(faces + "/2009_004587.jpg", 140)},
      {"ceiling", photoPatch(std::string(FL_PHOTOS_DIR) + "/5.jpg", 250)},
  };
  for (const auto& [name, crop] : crops) {
    ASSERT_FALSE(crop.empty()) << name;
    // The raw flag goes through sigmoid first, so the limit below is a probability and not a
    // network value.
    const float score = sigmoid(run(crop).faceFlag());
    std::printf("%-8s face %.5f\n", name, score);
    EXPECT_LT(score, 0.2f) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Agreement with the plain numpy run of the original file (tests/facemesh/reference_facemesh.py).

TEST_F(FaceMeshNetwork, AgreesWithAPlainRunOfTheOriginalFile) {
  std::vector<std::pair<std::string, cv::Mat>> inputs;
  const std::vector<FaceCrop>& faces = realFaces();
  // Takes faces 0 and 4 at most. With fewer faces the loop just ends early, and the noise crop
  // added next still gives one comparison.
  for (size_t i = 0; i < faces.size() && inputs.size() < 2; i += 4) inputs.emplace_back(faces[i].name, faces[i].crop);
  inputs.emplace_back("noise", noiseCrop());
  for (const auto& [name, crop] : inputs) {
    SCOPED_TRACE(name);
    cv::Mat input;
    // Has to be the same stretch as in run(), or the two networks would be given different pixels.
    cv::resize(crop, input, cv::Size(192, 192), 0, 0, cv::INTER_LINEAR);
    // The same values the runner feeds the network: byte / 255, NHWC.
    std::vector<float> values;
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 192; ++x)
        for (int c = 0; c < 3; ++c) values.push_back(input.at<cv::Vec3b>(y, x)[c] * (1.0f / 255.0f));
    const std::vector<float> reference =
        fltest::runFacemeshReference(values, artifactsDir() + "/facemesh_reference_" + name);
    // Must hold before the loop below, which reads the reference by offset without any further
    // bounds check.
    ASSERT_EQ(reference.size(), fltest::kFacemeshReferenceValues) << "the reference run failed";

    const MeshResult ours = run(crop);
    // Start of the current output in the joined reference: 0, 1, 1405, 1565, 1707, 1849, 1859,
    // with 1869 values in all.
    size_t offset = 0;
    for (size_t o = 0; o < 7; ++o) {
      float worst = 0;
      for (size_t i = 0; i < kOutputSizes[o]; ++i) worst = std::max(worst, std::abs(ours.outputs[o][i] - reference[offset + i]));
      offset += kOutputSizes[o];
      std::printf("%-10s %-22s max abs diff %.2e\n", name.c_str(), kOutputNames[o], worst);
      // Mesh and flag: builtin operators only. The refined outputs also pass through the sampled patches.
      EXPECT_LE(worst, o < 2 ? 1e-3f : 5e-3f) << kOutputNames[o];
    }
  }
}

}  // namespace
