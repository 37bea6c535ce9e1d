// The face-mesh network's three operators on hand-worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "landmark_transforms.h"

namespace {

constexpr float kPi = 3.14159265358979f;

struct Affine {  // x' = a00 x + a01 y + tx, y' = a10 x + a11 y + ty
  float a00, a01, tx, a10, a11, ty;
};

std::vector<float> matrixOf(const Affine& a) {
  return {a.a00, a.a01, 0, a.tx, a.a10, a.a11, 0, a.ty, 0, 0, 1, 0, 0, 0, 0, 1};
}

void expectMatrixNear(const std::vector<float>& actual, const Affine& expected, float tolerance) {
  const std::vector<float> want = matrixOf(expected);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], want[i], tolerance) << "element " << i;
}

// ---------------------------------------------------------------------------------------------
// landmarksToTransformMatrix

struct MatrixCase {
  const char* name;
  float centreX, centreY;
  float sideX, sideY;      // rectangle spanned by the subset, before turning
  float boxAngle;          // the rectangle is turned by this angle (image frame, y down)
  float leftRightAngle;    // direction of the left -> right landmark pair
  float target;            // target_rotation_radians
  float scaleX, scaleY;
  int outputWidth, outputHeight;
};

// Expected: A = Rot(boxAngle) * diag(scaleX * sideX / Wo, scaleY * sideY / Ho), t = c - A (Wo/2, Ho/2).
// The box is upright exactly when it is turned by leftRightAngle - target.
const MatrixCase kMatrixCases[] = {
    {"identity", 8, 8, 16, 16, 0, 0, 0, 1, 1, 16, 16},
    {"pure_scale", 20, -4, 32, 8, 0, 0, 0, 1.5f, 1.5f, 16, 16},
    {"unequal_scale_options", 5, 5, 10, 10, 0, 0, 0, 2.0f, 0.5f, 16, 16},
    {"quarter_turn", 30, 12, 16, 16, kPi / 2, kPi / 2, 0, 1, 1, 16, 16},
    {"thirty_degrees_scaled", 24, 24, 20, 12, kPi / 6, kPi / 6, 0, 1.5f, 1.5f, 16, 16},
    {"upside_down", 10, 40, 8, 24, kPi, kPi, 0, 1, 1, 16, 16},
    {"minus_135_degrees", -3, 7, 12, 12, -3 * kPi / 4, -3 * kPi / 4, 0, 1.5f, 1.5f, 16, 16},
    {"target_angle", 12, 9, 16, 10, 0.2f, 0.7f, 0.5f, 1, 1, 16, 16},
    {"non_square_patch", 0, 0, 16, 16, 0, 0, 0, 1, 1, 32, 8},
};

class MatrixFromLandmarks : public testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixFromLandmarks, MapsPatchOntoTheTurnedBox) {
  const MatrixCase& c = GetParam();
  const float cb = std::cos(c.boxAngle), sb = std::sin(c.boxAngle);
  auto place = [&](float u, float v, float* p) {  // box-local offset -> image point
    p[0] = c.centreX + cb * u - sb * v;
    p[1] = c.centreY + sb * u + cb * v;
    p[2] = 123.0f;  // z takes no part
  };
  // Points 0-3: the box corners; 4, 5: the rotation pair; 6: a point outside the subset.
  std::vector<float> landmarks(7 * 3);
  const float hx = c.sideX / 2, hy = c.sideY / 2;
  place(-hx, -hy, &landmarks[0]);
  place(hx, -hy, &landmarks[3]);
  place(hx, hy, &landmarks[6]);
  place(-hx, hy, &landmarks[9]);
  landmarks[12] = 100.0f;
  landmarks[13] = -50.0f;
  landmarks[15] = 100.0f + 3.0f * std::cos(c.leftRightAngle);
  landmarks[16] = -50.0f + 3.0f * std::sin(c.leftRightAngle);
  landmarks[18] = 1e4f;
  landmarks[19] = -1e4f;

  fl::TransformMatrixOptions options;
  options.leftRotationIdx = 4;
  options.rightRotationIdx = 5;
  options.targetRotationRadians = c.target;
  options.subsetIdxs = {2, 0, 3, 1};
  options.outputWidth = c.outputWidth;
  options.outputHeight = c.outputHeight;
  options.scaleX = c.scaleX;
  options.scaleY = c.scaleY;
  std::vector<float> matrix(16, -7.0f);
  fl::landmarksToTransformMatrix(landmarks.data(), 7, options, matrix.data());

  const float sx = c.scaleX * c.sideX / c.outputWidth, sy = c.scaleY * c.sideY / c.outputHeight;
  Affine want{cb * sx, -sb * sy, 0, sb * sx, cb * sy, 0};
  want.tx = c.centreX - (want.a00 * c.outputWidth / 2 + want.a01 * c.outputHeight / 2);
  want.ty = c.centreY - (want.a10 * c.outputWidth / 2 + want.a11 * c.outputHeight / 2);
  expectMatrixNear(matrix, want, 2e-4f);

  // The patch centre lands on the box centre.
  const float u = c.outputWidth / 2.0f, v = c.outputHeight / 2.0f;
  EXPECT_NEAR(matrix[0] * u + matrix[1] * v + matrix[3], c.centreX, 2e-4f);
  EXPECT_NEAR(matrix[4] * u + matrix[5] * v + matrix[7], c.centreY, 2e-4f);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixFromLandmarks, testing::ValuesIn(kMatrixCases),
                         [](const testing::TestParamInfo<MatrixCase>& info) { return info.param.name; });

TEST(MatrixFromLandmarks, EveryEntryOfAnOddLengthSubsetCounts) {
  // Points 0..4 on the x axis; the unpaired last entry alone sets the right edge.
  const std::vector<float> landmarks = {0, 0, 0, 4, 2, 0, 8, -2, 0, 12, 0, 0, 40, 1, 0};
  fl::TransformMatrixOptions options;
  options.leftRotationIdx = 0;
  options.rightRotationIdx = 3;
  options.outputWidth = 16;
  options.outputHeight = 16;
  struct Subset {
    std::vector<int32_t> indices;
    float minX, maxX, minY, maxY;
  };
  const Subset subsets[] = {
      {{0, 1, 2, 3, 4}, 0, 40, -2, 2},
      {{1, 2, 4}, 4, 40, -2, 2},
      {{4}, 40, 40, 1, 1},
      {{0, 1, 2}, 0, 8, -2, 2},
  };
  for (const Subset& s : subsets) {
    options.subsetIdxs = s.indices;
    std::vector<float> matrix(16);
    fl::landmarksToTransformMatrix(landmarks.data(), 5, options, matrix.data());
    const float sx = (s.maxX - s.minX) / 16, sy = (s.maxY - s.minY) / 16;
    const Affine want{sx, 0, (s.maxX + s.minX) / 2 - 8 * sx, 0, sy, (s.maxY + s.minY) / 2 - 8 * sy};
    SCOPED_TRACE(testing::Message() << s.indices.size() << " indices");
    expectMatrixNear(matrix, want, 1e-5f);
  }
}

// ---------------------------------------------------------------------------------------------
// transformTensorBilinear

// A map whose value tells where it was read: 100 * row + column + 1000 * channel.
std::vector<float> labelledMap(int height, int width, int channels) {
  std::vector<float> map(size_t(height) * width * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) map[(size_t(y) * width + x) * channels + c] = 100.0f * y + x + 1000.0f * c;
  return map;
}

std::vector<float> sample(const std::vector<float>& map, int h, int w, int c, const Affine& a, int oh, int ow) {
  std::vector<float> out(size_t(oh) * ow * c, -12345.0f);
  fl::transformTensorBilinear(map.data(), h, w, c, matrixOf(a).data(), oh, ow, out.data());
  return out;
}

struct SampleCase {
  const char* name;
  Affine matrix;
  int outHeight, outWidth;
  // Expected read position (fractional row, column) of output (v, u), or no read (zero).
  bool (*expected)(int v, int u, float& row, float& col);
};

constexpr int kMapH = 6, kMapW = 7, kMapC = 3;

const SampleCase kSampleCases[] = {
    {"identity_copies_every_pixel_including_the_last_row_and_column", {1, 0, 0, 0, 1, 0}, kMapH, kMapW,
     [](int v, int u, float& r, float& c) { r = float(v), c = float(u); return true; }},
    {"integer_shift", {1, 0, 2, 0, 1, 1}, 4, 4,
     [](int v, int u, float& r, float& c) { r = v + 1.0f, c = u + 2.0f; return true; }},
    {"half_pixel_shift_reads_between_pixels_and_zero_past_the_edge", {1, 0, 0.5f, 0, 1, 0}, kMapH, kMapW,
     [](int v, int u, float& r, float& c) { r = float(v), c = u + 0.5f; return u + 0.5f <= kMapW - 1; }},
    {"negative_shift_reads_zero_before_the_edge", {1, 0, -1.5f, 0, 1, -0.25f}, kMapH, kMapW,
     [](int v, int u, float& r, float& c) { r = v - 0.25f, c = u - 1.5f; return r >= 0 && c >= 0; }},
    // Scale 2: patch pixel centres (u + 0.5) land on 2u + 1, minus the half pixel.
    {"double_size_pixels", {2, 0, 0, 0, 2, 0}, 3, 3,
     [](int v, int u, float& r, float& c) { r = 2 * v + 0.5f, c = 2 * u + 0.5f; return true; }},
    // out(v, u) = map(u, W - 1 - v): a quarter turn, exact at integer positions.
    {"quarter_turn", {0, -1, float(kMapW), 1, 0, 0}, kMapW, kMapH,
     [](int v, int u, float& r, float& c) { r = float(u), c = float(kMapW - 1 - v); return true; }},
    {"entirely_outside", {1, 0, 50, 0, 1, -50}, 4, 4, [](int, int, float&, float&) { return false; }},
};

class BilinearSampling : public testing::TestWithParam<SampleCase> {};

TEST_P(BilinearSampling, ReadsTheMappedPositions) {
  const SampleCase& s = GetParam();
  const std::vector<float> map = labelledMap(kMapH, kMapW, kMapC);
  const std::vector<float> out = sample(map, kMapH, kMapW, kMapC, s.matrix, s.outHeight, s.outWidth);
  for (int v = 0; v < s.outHeight; ++v)
    for (int u = 0; u < s.outWidth; ++u)
      for (int c = 0; c < kMapC; ++c) {
        float row = 0, col = 0;
        const bool inside = s.expected(v, u, row, col);
        // The labelling is linear, so bilinear reading reproduces it exactly inside the map.
        const float want = inside ? 100.0f * row + col + 1000.0f * c : 0.0f;
        EXPECT_NEAR(out[(size_t(v) * s.outWidth + u) * kMapC + c], want, 1e-3f)
            << "v=" << v << " u=" << u << " c=" << c;
      }
}

INSTANTIATE_TEST_SUITE_P(Cases, BilinearSampling, testing::ValuesIn(kSampleCases),
                         [](const testing::TestParamInfo<SampleCase>& info) { return info.param.name; });

TEST(BilinearSampling, CornersBeyondTheMapReadZeroNotTheEdge) {
  // A constant map of ones: interpolation inside gives exactly 1; the first position past the last
  // column or row is zero, with no edge replication.
  const std::vector<float> ones(4 * 4, 1.0f);
  std::vector<float> out(3);
  const float offsets[3] = {0.0f, 1e-3f, -1e-3f};
  for (int i = 0; i < 3; ++i) {
    const Affine a{1, 0, 3.0f + offsets[i], 0, 1, 0};
    fl::transformTensorBilinear(ones.data(), 4, 4, 1, matrixOf(a).data(), 1, 1, &out[i]);
  }
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // exactly the last column is inside
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
}

TEST(BilinearSampling, NonFiniteMatricesGiveZerosWithoutReadingOutside) {
  const std::vector<float> map = labelledMap(kMapH, kMapW, kMapC);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Affine matrices[] = {
      {nan, 0, 0, 0, 1, 0}, {1, 0, nan, 0, 1, 0}, {1, 0, 0, 0, 1, nan}, {inf, 0, 0, 0, 1, 0},
      {1, 0, -inf, 0, 1, 0}, {1, 0, 0, 0, 1, inf}, {1e30f, 0, 0, 0, 1e30f, 0}, {1, 0, 3e9f, 0, 1, -3e9f},
  };
  for (const Affine& a : matrices) {
    const std::vector<float> out = sample(map, kMapH, kMapW, kMapC, a, 4, 5);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "element " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// transformLandmarks

struct LandmarkCase {
  const char* name;
  Affine matrix;
  float zColumnX, zColumnY;  // m[2], m[6]: must have no effect
};

const LandmarkCase kLandmarkCases[] = {
    {"identity", {1, 0, 0, 0, 1, 0}, 0, 0},
    {"translation_without_half_pixel_shift", {1, 0, 2.5f, 0, 1, -4}, 0, 0},
    {"rotation_and_scale", {0, -2, 10, 2, 0, 5}, 0, 0},
    {"z_column_ignored", {1.5f, 0.25f, 3, -0.5f, 0.75f, 1}, 9, -9},
};

class LandmarkMapping : public testing::TestWithParam<LandmarkCase> {};

TEST_P(LandmarkMapping, AppliesTheTopTwoRows) {
  const LandmarkCase& c = GetParam();
  std::vector<float> matrix = matrixOf(c.matrix);
  matrix[2] = c.zColumnX;
  matrix[6] = c.zColumnY;
  const std::vector<float> points = {0, 0, 7, 1, 0, -7, 0, 1, 0.5f, -3, 4.5f, 100};
  for (int dims : {2, 3}) {
    const int count = 12 / 3;
    std::vector<float> in;
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < dims; ++k) in.push_back(points[3 * i + k]);
    std::vector<float> out(in.size(), -1.0f);
    fl::transformLandmarks(in.data(), count, dims, matrix.data(), out.data());
    for (int i = 0; i < count; ++i) {
      const float x = in[dims * i], y = in[dims * i + 1];
      EXPECT_FLOAT_EQ(out[dims * i], c.matrix.a00 * x + c.matrix.a01 * y + c.matrix.tx) << dims << "-d point " << i;
      EXPECT_FLOAT_EQ(out[dims * i + 1], c.matrix.a10 * x + c.matrix.a11 * y + c.matrix.ty) << dims << "-d point " << i;
      if (dims == 3) {
        EXPECT_EQ(out[3 * i + 2], in[3 * i + 2]) << "z of point " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LandmarkMapping, testing::ValuesIn(kLandmarkCases),
                         [](const testing::TestParamInfo<LandmarkCase>& info) { return info.param.name; });

}  // namespace
