// The landmark pass on fixed network outputs: scaling into crop pixels, which output each point takes
// its coordinates from, the iris depths, the face score and the failure paths.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_landmarker.h"
#include "facemesh_reference.h"
#include "opencv_inputs.h"

namespace {

using fl::NetworkOutputs;
using fl::Point3;

// Values that stay exact when multiplied by any scale factor used below (all are k / 32).
NetworkOutputs fixedOutputs() {
  NetworkOutputs o;
  o.faceFlag = {0.0f};
  for (int i = 0; i < 468; ++i) {
    o.mesh.push_back(static_cast<float>(i));
    o.mesh.push_back(static_cast<float>(i) + 0.5f);
    o.mesh.push_back(-0.25f * static_cast<float>(i));
  }
  auto pairs = [](int count, float xBase, float yBase) {
    std::vector<float> v;
    for (int k = 0; k < count; ++k) {
      v.push_back(xBase + static_cast<float>(k));
      v.push_back(yBase + static_cast<float>(k));
    }
    return v;
  };
  o.lips = pairs(80, 1000.0f, 1100.0f);
  o.leftEye = pairs(71, 1200.0f, 1300.0f);
  o.rightEye = pairs(71, 1400.0f, 1500.0f);
  o.leftIris = pairs(5, 1600.0f, 1700.0f);
  o.rightIris = pairs(5, 1800.0f, 1900.0f);
  return o;
}

// Where each point's x and y come from, found by looking the point up in the network's subset
// lists rather than by walking the tables.
struct Source {
  const std::vector<float>* xy;  // null: the mesh
  int position;
};

const std::vector<int> kLips = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0,
    267, 269, 270, 409, 78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312,
    311, 310, 415, 76, 77, 90, 180, 85, 16, 315, 404, 320, 307, 306, 184, 74, 73, 72, 11, 302, 303,
    304, 408, 62, 96, 89, 179, 86, 15, 316, 403, 319, 325, 292, 183, 42, 41, 38, 12, 268, 271, 272, 407};
const std::vector<int> kLeftEye = {33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158,
    157, 173, 130, 25, 110, 24, 23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190, 226, 31, 228, 229,
    230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189, 35, 124, 46, 53, 52, 65, 143, 111, 117,
    118, 119, 120, 121, 128, 245, 156, 70, 63, 105, 66, 107, 55, 193};
const std::vector<int> kRightEye = {263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386,
    385, 384, 398, 359, 255, 339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414, 446,
    261, 448, 449, 450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276, 283, 282,
    295, 372, 340, 346, 347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417};

Source sourceOf(int point, const NetworkOutputs& o) {
  if (point >= 473) return {&o.rightIris, point - 473};
  if (point >= 468) return {&o.leftIris, point - 468};
  for (auto [list, out] : {std::make_pair(&kLips, &o.lips), std::make_pair(&kLeftEye, &o.leftEye),
                           std::make_pair(&kRightEye, &o.rightEye)}) {
    for (size_t k = 0; k < list->size(); ++k) {
      if ((*list)[k] == point) return {out, static_cast<int>(k)};
    }
  }
  return {nullptr, point};
}

// The refinement reads a landmarker's tables; one landmarker serves the whole program.
const fl::FaceLandmarker& landmarker() {
  static const fl::FaceLandmarker* lm = new fl::FaceLandmarker(1);  // kept until exit
  return *lm;
}

void fillStale(Point3* points, float* score) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 478; ++i) points[i] = {nan, -12345.0f, nan};
  *score = nan;
}

struct ScaleCase {
  int width, height;
  float sx, sy, sz;
};

TEST(LandmarkRefinement, EveryPointTakesItsSourceScaledToTheCrop) {
  const ScaleCase cases[] = {
      {192, 192, 1.0f, 1.0f, 1.0f},
      {384, 384, 2.0f, 2.0f, 2.0f},
      {300, 150, 1.5625f, 0.78125f, 1.5625f},
      {150, 300, 0.78125f, 1.5625f, 1.5625f},
  };
  const NetworkOutputs o = fixedOutputs();
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Point3 points[478];
    float score;
    fillStale(points, &score);
    ASSERT_EQ(landmarker().refineLandmarks(o, c.width, c.height, points, &score), fl::kLandmarksDone);
    EXPECT_EQ(score, 0.5f);

    // Eyelid contour z values, scaled, are exact multiples of 1/128: their mean is exact too.
    double leftDepth = 0, rightDepth = 0;
    for (int k = 0; k < 16; ++k) {
      leftDepth += c.sz * o.mesh[3 * kLeftEye[k] + 2] / 16.0;
      rightDepth += c.sz * o.mesh[3 * kRightEye[k] + 2] / 16.0;
    }
    for (int i = 0; i < 478; ++i) {
      const Source s = sourceOf(i, o);
      const float x = s.xy ? (*s.xy)[2 * s.position] : o.mesh[3 * i];
      const float y = s.xy ? (*s.xy)[2 * s.position + 1] : o.mesh[3 * i + 1];
      const double z = i >= 473 ? rightDepth : i >= 468 ? leftDepth : c.sz * o.mesh[3 * i + 2];
      EXPECT_EQ(points[i].x, c.sx * x) << "point " << i;
      EXPECT_EQ(points[i].y, c.sy * y) << "point " << i;
      EXPECT_EQ(points[i].z, static_cast<float>(z)) << "point " << i;
    }
  }
}

// Crop sides that 192 does not divide: each factor is the float32 quotient side / 192, which is not
// the product with a rounded 1 / 192 (121 / 192 is 0x1.42aaaap-1, 121 * (1 / 192) one unit above).
TEST(LandmarkRefinement, ScaleFactorsAreQuotientsBy192) {
  const ScaleCase cases[] = {
      {121, 100, 0x1.42aaaap-1f, 0x1.0aaaaap-1f, 0x1.42aaaap-1f},
      {100, 121, 0x1.0aaaaap-1f, 0x1.42aaaap-1f, 0x1.42aaaap-1f},
  };
  const NetworkOutputs o = fixedOutputs();
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Point3 points[478];
    float score;
    ASSERT_EQ(landmarker().refineLandmarks(o, c.width, c.height, points, &score), fl::kLandmarksDone);
    // Point 1 keeps the mesh output (1, 1.5, -0.25); point 70 takes x, y from the left eye.
    EXPECT_EQ(points[1].x, c.sx);
    EXPECT_EQ(points[1].y, c.sy * 1.5f);
    EXPECT_EQ(points[1].z, c.sz * -0.25f);
    EXPECT_EQ(points[70].x, c.sx * 1264.0f);
    EXPECT_EQ(points[70].y, c.sy * 1364.0f);
    EXPECT_EQ(points[70].z, c.sz * -17.5f);
  }
}

TEST(LandmarkRefinement, Point70TakesXYFromLeftEyePosition64AndZFromTheMesh) {
  const NetworkOutputs o = fixedOutputs();
  Point3 points[478];
  float score;
  landmarker().refineLandmarks(o, 192, 192, points, &score);
  EXPECT_EQ(points[70].x, 1264.0f);
  EXPECT_EQ(points[70].y, 1364.0f);
  EXPECT_EQ(points[70].z, -17.5f);
  // Point 0 is refined from lips position 15 like any other point.
  EXPECT_EQ(points[0].x, 1015.0f);
  EXPECT_EQ(points[0].z, 0.0f);
}

// The tables a landmarker holds are the ones it refines by: two lips entries swapped swap the points
// they place, and a left-eye depth entry moved to another point changes the left iris depth.
TEST(LandmarkRefinement, FollowsTheLandmarkersOwnTables) {
  fl::FaceLandmarker lm(1);
  std::swap(lm.lipsRefineIndices[0], lm.lipsRefineIndices[1]);  // points 61 and 146
  lm.leftIrisDepthIndices[0] = 1;                               // instead of point 33
  const NetworkOutputs o = fixedOutputs();
  Point3 points[478];
  float score;
  ASSERT_EQ(lm.refineLandmarks(o, 192, 192, points, &score), fl::kLandmarksDone);
  EXPECT_EQ(points[146].x, 1000.0f);
  EXPECT_EQ(points[61].x, 1001.0f);
  Point3 standard[478];
  ASSERT_EQ(landmarker().refineLandmarks(o, 192, 192, standard, &score), fl::kLandmarksDone);
  EXPECT_EQ(standard[61].x, 1000.0f);
  // Mesh z is -i / 4: point 1 for point 33 raises the mean of sixteen by 32 / 4 / 16.
  for (int i = 468; i < 473; ++i) EXPECT_EQ(points[i].z, standard[i].z + 0.5f) << i;
  for (int i = 473; i < 478; ++i) EXPECT_EQ(points[i].z, standard[i].z) << i;
}

// 2^24 followed by fifteen ones: summed in table order each one is lost to rounding; any other
// order, or a wider accumulator, keeps some of them.
TEST(LandmarkRefinement, IrisDepthIsAFloatSumInTableOrder) {
  NetworkOutputs o = fixedOutputs();
  for (int k = 0; k < 16; ++k) {
    o.mesh[3 * kLeftEye[k] + 2] = k == 0 ? 16777216.0f : 1.0f;
    o.mesh[3 * kRightEye[k] + 2] = k == 15 ? 16777216.0f : 1.0f;
  }
  Point3 points[478];
  float score;
  landmarker().refineLandmarks(o, 192, 192, points, &score);
  for (int i = 468; i < 473; ++i) EXPECT_EQ(points[i].z, 1048576.0f) << i;
  // Ones first: 15 + 2^24 rounds to 16777232.
  for (int i = 473; i < 478; ++i) EXPECT_EQ(points[i].z, 1048577.0f) << i;
}

// 0 and the two saturated ends come out exact in single precision; log 3 to within rounding.
TEST(LandmarkRefinement, FaceFlagBecomesTheScore) {
  struct FlagCase {
    float flag, expected;
    bool exact;
  };
  const FlagCase cases[] = {{0.0f, 0.5f, true}, {-100.0f, 0.0f, true}, {100.0f, 1.0f, true},
                            {std::log(3.0f), 0.75f, false}};
  for (const FlagCase& c : cases) {
    NetworkOutputs o = fixedOutputs();
    o.faceFlag = {c.flag};
    Point3 points[478];
    float score = -1.0f;
    landmarker().refineLandmarks(o, 192, 192, points, &score);
    if (c.exact) {
      EXPECT_EQ(score, c.expected) << "flag " << c.flag;
    } else {
      EXPECT_FLOAT_EQ(score, c.expected) << "flag " << c.flag;
    }
  }
  EXPECT_EQ(fl::sigmoid(-100.0f), 0.0f);
  EXPECT_EQ(fl::sigmoid(100.0f), 1.0f);
}

// Any output shorter than the network contract: nothing is read past its end (the sanitizer build
// would see it) and the result is all zeros.
TEST(LandmarkRefinement, ShortOrMissingOutputsGiveZerosAndAFailure) {
  std::vector<std::vector<float> NetworkOutputs::*> members = {
      &NetworkOutputs::faceFlag, &NetworkOutputs::mesh,     &NetworkOutputs::lips,
      &NetworkOutputs::leftEye,  &NetworkOutputs::rightEye, &NetworkOutputs::leftIris,
      &NetworkOutputs::rightIris};
  for (size_t m = 0; m < members.size(); ++m) {
    for (bool empty : {true, false}) {
      SCOPED_TRACE(testing::Message() << "output " << m << (empty ? " missing" : " one short"));
      NetworkOutputs o = fixedOutputs();
      std::vector<float>& v = o.*members[m];
      if (empty) {
        v.clear();
      } else {
        v.pop_back();
        v.shrink_to_fit();
      }
      Point3 points[478];
      float score;
      fillStale(points, &score);
      EXPECT_NE(landmarker().refineLandmarks(o, 192, 192, points, &score), fl::kLandmarksDone);
      EXPECT_EQ(score, 0.0f);
      const Point3 zero[478] = {};
      EXPECT_EQ(std::memcmp(points, zero, sizeof(zero)), 0);
    }
  }
}

TEST(LandmarkRefinement, ValuesBeyondTheContractAreIgnored) {
  const NetworkOutputs plain = fixedOutputs();
  NetworkOutputs longer = plain;
  for (auto* v : {&longer.faceFlag, &longer.mesh, &longer.lips, &longer.leftEye, &longer.rightEye,
                  &longer.leftIris, &longer.rightIris}) {
    v->insert(v->end(), 7, 9999.0f);
  }
  Point3 a[478], b[478];
  float sa, sb;
  ASSERT_EQ(landmarker().refineLandmarks(plain, 200, 200, a, &sa), fl::kLandmarksDone);
  ASSERT_EQ(landmarker().refineLandmarks(longer, 200, 200, b, &sb), fl::kLandmarksDone);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(sa, sb);
}

// Each byte v of the 192 x 192 stretch as v / 255, channels last, written out by hand: what the pass
// must feed the network.
std::vector<float> networkInput(const cv::Mat& stretched) {
  std::vector<float> input;
  input.reserve(192 * 192 * 3);
  for (int y = 0; y < 192; ++y) {
    for (int x = 0; x < 192; ++x) {
      for (int c = 0; c < 3; ++c) input.push_back(static_cast<float>(stretched.at<cv::Vec3b>(y, x)[c]) / 255.0f);
    }
  }
  return input;
}

// The pass's points against the plain numpy run of the original network on that input: another
// interpolation, scaling or channel layout moves the points far beyond the two runs' agreement.
TEST(LandmarkInfer, PointsFollowAPlainRunOnTheBilinearStretchOverChannelsLast) {
  fl::FaceLandmarker lm(1);
  const cv::Mat photo = cv::imread(std::string(FL_DLIB_FACES_DIR) + "/2008_002506.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  const cv::Mat crop = photo(cv::Rect(21, 17, 233, 157));  // a view, narrowed in x and widened in y
  Point3 points[478];
  float score;
  ASSERT_EQ(fl::infer(lm, crop, points, &score), fl::kLandmarksDone);

  // The stretch is OpenCV's bilinear resize.
  cv::Mat stretched;
  cv::resize(crop, stretched, cv::Size(192, 192), 0.0, 0.0, cv::INTER_LINEAR);
  const std::vector<float> reference = fltest::runFacemeshReference(
      networkInput(stretched), std::string(FL_TEST_ARTIFACTS_DIR) + "/landmark_pass_reference");
  ASSERT_EQ(reference.size(), fltest::kFacemeshReferenceValues) << "the reference run failed";
  NetworkOutputs o;
  const std::pair<std::vector<float>*, size_t> outputs[] = {{&o.faceFlag, 1}, {&o.mesh, 1404}, {&o.lips, 160},
                                                           {&o.leftEye, 142}, {&o.rightEye, 142},
                                                           {&o.leftIris, 10}, {&o.rightIris, 10}};
  auto next = reference.begin();
  for (auto [output, count] : outputs) {
    output->assign(next, next + static_cast<std::ptrdiff_t>(count));
    next += static_cast<std::ptrdiff_t>(count);
  }
  Point3 expected[478];
  float expectedScore;
  ASSERT_EQ(landmarker().refineLandmarks(o, crop.cols, crop.rows, expected, &expectedScore), fl::kLandmarksDone);
  EXPECT_NEAR(score, expectedScore, 1e-4f);
  float worst = 0.0f;
  for (int i = 0; i < 478; ++i) {
    worst = std::max({worst, std::abs(points[i].x - expected[i].x), std::abs(points[i].y - expected[i].y),
                      std::abs(points[i].z - expected[i].z)});
  }
  std::printf("largest distance from the reference: %.2e crop pixels\n", worst);
  // Measured: about 2e-4 crop pixels; a divisor of 254 instead of 255 in one channel moves a point by 0.06.
  EXPECT_LT(worst, 0.01f);

  // The same stretched bytes handed over prepared, with the crop's size, give the pass's points.
  Point3 prepared[478];
  float preparedScore;
  ASSERT_EQ(lm.inferPrepared(stretched.data, crop.cols, crop.rows, prepared, &preparedScore), fl::kLandmarksDone);
  EXPECT_EQ(preparedScore, score);
  EXPECT_EQ(std::memcmp(prepared, points, sizeof(points)), 0);
}

// Crops the network cannot take, and a landmarker whose network is gone: zeros, a failure, no crash.
TEST(LandmarkInfer, UnusableCropOrNetworkGivesZerosAndAFailure) {
  fl::FaceLandmarker lm(1);
  const Point3 zero[478] = {};
  const cv::Mat crops[] = {cv::Mat(), cv::Mat(0, 50, CV_8UC3), cv::Mat(64, 64, CV_8UC1, cv::Scalar(90)),
                           cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(90)),
                           cv::Mat(64, 64, CV_32FC3, cv::Scalar::all(0.5))};
  for (const cv::Mat& crop : crops) {
    SCOPED_TRACE(testing::Message() << crop.cols << "x" << crop.rows << " type " << crop.type());
    Point3 points[478];
    float score;
    fillStale(points, &score);
    EXPECT_EQ(fl::infer(lm, crop, points, &score), fl::kLandmarksBadCrop);
    EXPECT_EQ(score, 0.0f);
    EXPECT_EQ(std::memcmp(points, zero, sizeof(zero)), 0);
  }
  // A rejected model leaves the runner empty.
  const unsigned char junk[64] = {1, 2, 3};
  lm.runner.load(junk, sizeof(junk), 0, 1, -1);
  ASSERT_EQ(lm.runner.session, nullptr);
  Point3 points[478];
  float score;
  fillStale(points, &score);
  EXPECT_EQ(fl::infer(lm, cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(128)), points, &score),
            fl::kLandmarksNoNetwork);
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(std::memcmp(points, zero, sizeof(zero)), 0);
}

}  // namespace
