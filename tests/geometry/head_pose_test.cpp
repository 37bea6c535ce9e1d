// The screen-to-metric conversion and the pose: a canonical face posed in camera space and seen
// through the pose camera comes back as that pose, its angles with the documented signs, and its
// metric points as the canonical face.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_face_model.h"
#include "head_pose.h"
#include "posed_face.h"

namespace {

using fltest::fromAngles;

// Angles and field of view are in degrees and the translation in centimetres, the unit of the
// canonical face.
struct Case {
  double yaw, pitch, roll;
  // The camera looks along negative z, so a face in front of it has a negative third component.
  double t[3];
  int width, height;
  double fov;
};

// The first row is the plain frontal view; the others combine three nonzero angles with differing
// frame shapes, distances and lenses, so a swapped axis or a mixed-up width and height can't
// cancel out.
const Case kCases[] = {
    {0, 0, 0, {0, 0, -45}, 480, 480, 63},
    {25, -12, 8, {-4, 3, -60}, 640, 480, 63},
    {-50, 30, -35, {6, -5, -35}, 480, 640, 63},
    {10, 5, 170, {0, 0, -200}, 1920, 1080, 40},   // far away, upside down, a narrow lens
    {-5, -40, 60, {20, 10, -80}, 640, 480, 90},   // off-centre, a wide lens
};

TEST(HeadPose, RecoversThePoseOfAPosedFace) {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  ASSERT_NE(model, nullptr);
  fl::HeadPoseSolver solver(*model);
  for (const Case& c : kCases) {
    const fltest::Rotation r = fromAngles(c.yaw, c.pitch, c.roll);
    // Projects the posed model to the screen with the same frame and lens that solve() is given
    // below; a mismatch would come back as a wrong pose.
    const std::vector<float> points = fltest::screenPoints(*model, r, 1.0, c.t, c.width, c.height, c.fov);
    fl::HeadPose pose;
    std::vector<float> metric(fl::kCanonicalVertexCount * 3);
    // The flat vectors are passed as rows of three floats, so both must hold three values for each
    // canonical vertex.
    ASSERT_EQ(solver.solve(reinterpret_cast<const float(*)[3]>(points.data()), c.width, c.height, c.fov, pose,
                           reinterpret_cast<float(*)[3]>(metric.data())),
              fl::FitStatus::kOk)
        << c.yaw;
    for (int i = 0; i < 3; ++i) {
      // The matrix is stored by rows: the rotation fills the first three columns and the
      // translation the fourth, with 0 0 0 1 as the last row.
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(pose.matrix[i * 4 + j], r.m[i][j], 1e-4) << c.yaw;
      // The tolerance on the translation grows with the distance, as a small error on screen means
      // more far away: 0.02 at 200 cm but 0.0045 at 45 cm.
      const double distance = std::sqrt(c.t[0] * c.t[0] + c.t[1] * c.t[1] + c.t[2] * c.t[2]);
      EXPECT_NEAR(pose.matrix[i * 4 + 3], c.t[i], 1e-4 * distance) << c.yaw;
      EXPECT_EQ(pose.matrix[12 + i], 0.0f);
    }
    EXPECT_EQ(pose.matrix[15], 1.0f);
    EXPECT_NEAR(pose.angles.yawDegrees, c.yaw, 0.01);
    EXPECT_NEAR(pose.angles.pitchDegrees, c.pitch, 0.01);
    EXPECT_NEAR(pose.angles.rollDegrees, c.roll, 0.01);
    double worst = 0.0;
    for (int i = 0; i < fl::kCanonicalVertexCount; ++i) {
      // Compared with the unposed vertices: the metric points come back with the pose already
      // taken out.
      for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(metric[i * 3 + k] - model->vertices[i][k]));
    }
    EXPECT_LT(worst, 0.01) << "cm, " << c.yaw;
  }
}

// What the signs mean on screen: a face turned to its own left shows its nose tip to the right of
// its eyes' midpoint; looking up lifts the nose; a positive roll turns the face counterclockwise,
// so the eye on the image's right rises.
TEST(HeadPose, AnglesHaveTheDocumentedSigns) {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  ASSERT_NE(model, nullptr);
  fl::HeadPoseSolver solver(*model);
  // Left and right are those of the image, not of the person; the check on the frontal view below
  // confirms it.
  constexpr int kNoseTip = 1, kImageLeftEyeCorner = 33, kImageRightEyeCorner = 263;
  const double t[3] = {0, 0, -50};
  // Position, frame and lens stay fixed, so a shift between two views comes from the angles alone.
  const auto at = [&](double yaw, double pitch, double roll) {
    return fltest::screenPoints(*model, fromAngles(yaw, pitch, roll), 1.0, t, 480, 480, 63);
  };
  const std::vector<float> front = at(0, 0, 0);
  const std::vector<float> left = at(30, 0, 0), up = at(0, 20, 0), counterclockwise = at(0, 0, 20);
  // Measured within the turned view itself, as turning moves the eyes on screen too.
  const float eyesMidX = 0.5f * (left[kImageLeftEyeCorner * 3] + left[kImageRightEyeCorner * 3]);
  EXPECT_GT(left[kNoseTip * 3], eyesMidX + 5.0f);
  // Screen y grows downwards, so a smaller value is higher. The five pixels keep a negligible
  // shift from passing as the right sign.
  EXPECT_LT(up[kNoseTip * 3 + 1], front[kNoseTip * 3 + 1] - 5.0f);
  EXPECT_LT(counterclockwise[kImageRightEyeCorner * 3 + 1], counterclockwise[kImageLeftEyeCorner * 3 + 1] - 5.0f);
  EXPECT_LT(front[kImageLeftEyeCorner * 3], front[kImageRightEyeCorner * 3]);

  fl::HeadPose pose;
  // Solving the same views ties the signs seen on screen to the signs the solver reports. The
  // metric output is left out here, as it is optional.
  ASSERT_EQ(solver.solve(reinterpret_cast<const float(*)[3]>(left.data()), 480, 480, 63, pose), fl::FitStatus::kOk);
  EXPECT_NEAR(pose.angles.yawDegrees, 30, 0.01);
  ASSERT_EQ(solver.solve(reinterpret_cast<const float(*)[3]>(up.data()), 480, 480, 63, pose), fl::FitStatus::kOk);
  EXPECT_NEAR(pose.angles.pitchDegrees, 20, 0.01);
  ASSERT_EQ(solver.solve(reinterpret_cast<const float(*)[3]>(counterclockwise.data()), 480, 480, 63, pose),
            fl::FitStatus::kOk);
  EXPECT_NEAR(pose.angles.rollDegrees, 20, 0.01);
}

TEST(HeadPose, RefusesWithoutWritingAnything) {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  ASSERT_NE(model, nullptr);
  fl::HeadPoseSolver solver(*model);
  const double t[3] = {0, 0, -50};
  // A good face, so the two rows that use it can be refused only for their field of view.
  const std::vector<float> face = fltest::screenPoints(*model, fromAngles(0, 0, 0), 1.0, t, 480, 480, 63);

  std::vector<float> crammed(face.size());
  // The value depends on i % 3 alone, so each point is the same (240.0, 240.1, 240.2) and the face
  // has no extent to fit.
  for (size_t i = 0; i < crammed.size(); ++i) crammed[i] = 240.0f + 0.1f * float(i % 3);
  std::vector<float> withNan = face;
  // A single bad z, deep in the array, must be enough to refuse the whole face.
  withNan[400 * 3 + 2] = std::nanf("");
  std::vector<float> mirrored = face;  // x turned round without swapping the ids
  // Steps over whole points and flips x within the 480-pixel width: 100 becomes 380, while y and z
  // stay.
  for (size_t i = 0; i < mirrored.size(); i += 3) mirrored[i] = 480.0f - mirrored[i];

  struct Refusal {
    // Points to one of the vectors above, which outlive the table.
    const std::vector<float>* points;
    double fov;
    fl::FitStatus status;
  };
  const Refusal refusals[] = {
      {&crammed, 63, fl::FitStatus::kCrammed},
      {&withNan, 63, fl::FitStatus::kNotFinite},
      {&mirrored, 63, fl::FitStatus::kMirror},
      {&face, 0, fl::FitStatus::kNotFinite},
      {&face, 180, fl::FitStatus::kNotFinite},
  };
  for (const Refusal& r : refusals) {
    fl::HeadPose pose;
    // A pattern instead of zeros, so that clearing the pose before a refusal would show too.
    // Filling it by bytes requires HeadPose to stay trivially copyable.
    std::memset(&pose, 0x5a, sizeof pose);
    std::vector<float> metric(fl::kCanonicalVertexCount * 3, 7.0f);
    EXPECT_EQ(solver.solve(reinterpret_cast<const float(*)[3]>(r.points->data()), 480, 480, r.fov, pose,
                           reinterpret_cast<float(*)[3]>(metric.data())),
              r.status);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&pose);
    // Goes through the raw bytes, so a field added to the pose later is covered without a change
    // here.
    for (size_t i = 0; i < sizeof pose; ++i) ASSERT_EQ(bytes[i], 0x5a);
    for (float v : metric) ASSERT_EQ(v, 7.0f);
  }
}

}  // namespace
