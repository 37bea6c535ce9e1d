// The head pose in the tracker's results, on real faces: turning a frame in its plane changes roll
// by the turn, mirroring it negates yaw and roll and keeps pitch, and the canonical face carried
// by the pose lands on the tracked points. The figures are printed for the record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "embedded_face_model.h"
#include "facetracker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// In frame pixels, between the iris centres.
constexpr double kSmallestEyeDistance = 10.0;

struct TrackerDeleter {
  void operator()(FtTracker* tracker) const { ft_tracker_destroy(tracker); }
};

class Tracker {
 public:
  explicit Tracker(const FtOptions& options) {
    FtTracker* tracker = nullptr;
    if (ft_tracker_create(&options, &tracker) == FT_OK) tracker_.reset(tracker);
  }
  bool ok() const { return tracker_ != nullptr; }
  std::vector<FtFace> faces(const cv::Mat& bgr) {
    FtFrame frame{};
    frame.pixels = bgr.data;
    frame.width = bgr.cols;
    frame.height = bgr.rows;
    frame.stride_bytes = int64_t(bgr.step[0]);
    frame.pixel_format = FT_PIXEL_BGR;
    frame.row_order = FT_ROWS_TOP_DOWN;
    frame.timestamp_us = 0;
    std::vector<FtFace> out(FT_MAX_FACES);
    int32_t count = 0;
    if (ft_tracker_process(tracker_.get(), &frame, out.data(), int32_t(out.size()), &count) != FT_OK) count = 0;
    out.resize(size_t(count));
    return out;
  }

 private:
  std::unique_ptr<FtTracker, TrackerDeleter> tracker_;
};

FtOptions photoOptions() {
  FtOptions options;
  ft_options_default(&options);
  options.still_images = 1;
  options.smoothing = 0;
  options.max_faces = FT_MAX_FACES;
  return options;
}

// Every test photo, each on a black square of its diagonal, so that no turn cuts a face off and
// every turned frame has the same camera.
std::vector<std::pair<std::string, cv::Mat>> squarePhotos() {
  std::vector<std::string> paths;
  // (8.jpg is left out: none of its faces is large enough.)
  for (const char* name : {"1", "2", "3", "5", "6", "9", "10", "11", "12"}) {
    paths.push_back(std::string(FL_PHOTOS_DIR) + "/" + name + ".jpg");
  }
  for (const char* name : {"2007_007763", "2008_001009", "2008_001322", "2008_002079", "2008_002470", "2008_002506",
                           "2008_004176", "2008_007676", "2009_004587"}) {
    paths.push_back(std::string(FL_DLIB_FACES_DIR) + "/" + name + ".jpg");
  }
  std::vector<std::pair<std::string, cv::Mat>> photos;
  for (const std::string& path : paths) {
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (photo.empty()) continue;
    const int side = int(std::ceil(std::hypot(photo.cols, photo.rows)));
    cv::Mat square(side, side, CV_8UC3, cv::Scalar::all(0));
    photo.copyTo(square(cv::Rect((side - photo.cols) / 2, (side - photo.rows) / 2, photo.cols, photo.rows)));
    photos.emplace_back(path.substr(path.rfind('/') + 1), square);
  }
  return photos;
}

cv::Point2d centre(const FtFace& face) {
  cv::Point2d c(0, 0);
  for (int i = 0; i < FT_METRIC_POINT_COUNT; ++i) c += cv::Point2d(face.points[i][0], face.points[i][1]);
  return c / FT_METRIC_POINT_COUNT;
}

double eyeDistance(const FtFace& face) {
  // The two iris centres.
  return std::hypot(face.points[468][0] - face.points[473][0], face.points[468][1] - face.points[473][1]);
}

// The face of `faces` whose centre lies nearest `where`, within a third of the eye distance.
const FtFace* faceAt(const std::vector<FtFace>& faces, cv::Point2d where, double eyes) {
  const FtFace* best = nullptr;
  double bestDistance = eyes / 3.0;
  for (const FtFace& face : faces) {
    const double d = cv::norm(centre(face) - where);
    if (d < bestDistance) best = &face, bestDistance = d;
  }
  return best;
}

double angleDifference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

class TrackedPose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    photos_ = new std::vector<std::pair<std::string, cv::Mat>>(squarePhotos());
    Tracker tracker(photoOptions());
    faces_ = new std::vector<std::vector<FtFace>>();
    for (const auto& photo : *photos_) {
      std::vector<FtFace> faces = tracker.ok() ? tracker.faces(photo.second) : std::vector<FtFace>();
      // Faces too small for the network's points to carry a pose: a few pixels between the eyes.
      faces.erase(std::remove_if(faces.begin(), faces.end(),
                                 [](const FtFace& face) { return eyeDistance(face) < kSmallestEyeDistance; }),
                  faces.end());
      faces_->push_back(faces);
    }
  }
  static void TearDownTestSuite() {
    delete photos_;
    delete faces_;
  }
  static std::vector<std::pair<std::string, cv::Mat>>* photos_;
  static std::vector<std::vector<FtFace>>* faces_;  // per photo, upright
};

std::vector<std::pair<std::string, cv::Mat>>* TrackedPose::photos_ = nullptr;
std::vector<std::vector<FtFace>>* TrackedPose::faces_ = nullptr;

TEST_F(TrackedPose, TurningTheFrameChangesRollByTheTurn) {
  Tracker tracker(photoOptions());
  ASSERT_TRUE(tracker.ok());
  double errorSum = 0.0, worst = 0.0;
  int count = 0;
  for (size_t p = 0; p < photos_->size(); ++p) {
    const cv::Mat& photo = (*photos_)[p].second;
    const cv::Point2d middle(0.5 * (photo.cols - 1), 0.5 * (photo.rows - 1));
    {
      // One turn per photo, 15 to 60 degrees in both senses; positive is counterclockwise on screen.
      const double turn = (15.0 + 15.0 * double(p % 4)) * (p % 2 == 0 ? 1.0 : -1.0);
      const cv::Mat rotation = cv::getRotationMatrix2D(middle, turn, 1.0);
      cv::Mat turned;
      cv::warpAffine(photo, turned, rotation, photo.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      const std::vector<FtFace> faces = tracker.faces(turned);
      for (const FtFace& upright : (*faces_)[p]) {
        const cv::Point2d c = centre(upright);
        const cv::Point2d moved(
            rotation.at<double>(0, 0) * c.x + rotation.at<double>(0, 1) * c.y + rotation.at<double>(0, 2),
            rotation.at<double>(1, 0) * c.x + rotation.at<double>(1, 1) * c.y + rotation.at<double>(1, 2));
        const FtFace* found = faceAt(faces, moved, eyeDistance(upright));
        if (found == nullptr || !upright.pose.valid || !found->pose.valid) continue;
        const double error = std::fabs(angleDifference(found->pose.roll_degrees - upright.pose.roll_degrees, turn));
        errorSum += error;
        worst = std::max(worst, error);
        ++count;
      }
    }
  }
  ASSERT_GE(count, 30);
  const double mean = errorSum / count;
  std::printf("turned frames: %d faces, roll off the turn by %.2f degrees on average, %.2f at worst\n", count, mean,
              worst);
  EXPECT_LT(mean, 2.0);
}

TEST_F(TrackedPose, MirroringTheFrameNegatesYawAndRoll) {
  Tracker tracker(photoOptions());
  ASSERT_TRUE(tracker.ok());
  double errorSum = 0.0, yawSum = 0.0, pitchSum = 0.0, rollSum = 0.0;
  int count = 0;
  for (size_t p = 0; p < photos_->size(); ++p) {
    const cv::Mat& photo = (*photos_)[p].second;
    cv::Mat mirrored;
    cv::flip(photo, mirrored, 1);
    const std::vector<FtFace> faces = tracker.faces(mirrored);
    for (const FtFace& upright : (*faces_)[p]) {
      const cv::Point2d c = centre(upright);
      const FtFace* found = faceAt(faces, cv::Point2d(photo.cols - c.x, c.y), eyeDistance(upright));
      if (found == nullptr || !upright.pose.valid || !found->pose.valid) continue;
      const double yaw = std::fabs(found->pose.yaw_degrees + upright.pose.yaw_degrees);
      const double pitch = std::fabs(found->pose.pitch_degrees - upright.pose.pitch_degrees);
      const double roll = std::fabs(angleDifference(found->pose.roll_degrees, -upright.pose.roll_degrees));
      errorSum += std::max({yaw, pitch, roll});
      yawSum += yaw, pitchSum += pitch, rollSum += roll;
      ++count;
    }
  }
  ASSERT_GE(count, 15);
  const double mean = errorSum / count;
  std::printf(
      "mirrored frames: %d faces, the largest of the three angles off by %.2f degrees on average "
      "(yaw %.2f, pitch %.2f, roll %.2f)\n",
      count, mean, yawSum / count, pitchSum / count, rollSum / count);
  EXPECT_LT(mean, 3.0);
}

// Mean distance in pixels between the mesh points and the canonical face carried through the pose
// and the header's camera into a frame of width x height.
double reprojectionPixels(const FtFace& face, int width, int height) {
  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  const double f = 1.0 / std::tan(63.0 * kPi / 360.0);
  const float* m = face.pose.matrix;
  double pixels = 0.0;
  for (int i = 0; i < FT_METRIC_POINT_COUNT; ++i) {
    const auto& v = model->vertices[i];
    double q[3];
    for (int r = 0; r < 3; ++r) q[r] = m[r * 4] * v[0] + m[r * 4 + 1] * v[1] + m[r * 4 + 2] * v[2] + m[r * 4 + 3];
    const double u = 0.5 * width + 0.5 * height * f * q[0] / -q[2];
    const double w = 0.5 * height - 0.5 * height * f * q[1] / -q[2];
    pixels += std::hypot(u - face.points[i][0], w - face.points[i][1]);
  }
  return pixels / FT_METRIC_POINT_COUNT;
}

double outerCornerDistance(const FtFace& face) {
  return std::hypot(face.points[33][0] - face.points[263][0], face.points[33][1] - face.points[263][1]);
}

// Every tracked face has a pose: a rotation in centimetres (the metric points are already in the
// canonical face's scale), in front of the camera, with the bottom row 0 0 0 1.
void expectWellFormedPose(const FtFace& face, const std::string& photo) {
  EXPECT_EQ(face.pose.valid, 1) << photo;
  EXPECT_EQ(face.has_metric_points, 0);
  const float* m = face.pose.matrix;
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[13], 0.0f);
  EXPECT_EQ(m[14], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
  EXPECT_LT(m[11], -10.0f) << photo;
  for (int c = 0; c < 3; ++c) {
    const double length = std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
    EXPECT_NEAR(length, 1.0, 0.05) << photo;
  }
}

// Every face has a well-formed pose. In eye distances: between the eyes' outer corners, the measure of the figures this
// is compared with, and between the iris centres. Each face twice: where it is in its photo, and cut out into a 480 x
// 480 frame that it fills a third of, in the middle (the framing those figures use; the first two faces of each photo).
TEST_F(TrackedPose, TheCanonicalFaceLandsOnThePoints) {
  ASSERT_GE(photos_->size(), 18u);
  ASSERT_NE(fl::embeddedFaceModel(), nullptr);
  Tracker tracker(photoOptions());
  ASSERT_TRUE(tracker.ok());
  double wholeCorners = 0.0, wholeIris = 0.0, cutCorners = 0.0, cutIris = 0.0, cutDepth = 0.0;
  int whole = 0, cut = 0;
  for (size_t p = 0; p < photos_->size(); ++p) {
    const cv::Mat& photo = (*photos_)[p].second;
    int cutHere = 0;
    for (const FtFace& face : (*faces_)[p]) {
      expectWellFormedPose(face, (*photos_)[p].first);
      if (!face.pose.valid) continue;
      const double pixels = reprojectionPixels(face, photo.cols, photo.rows);
      wholeCorners += pixels / outerCornerDistance(face);
      wholeIris += pixels / eyeDistance(face);
      ++whole;
      if (++cutHere > 2) continue;  // the best two of a photo, for the time a frame per face takes

      float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
      for (int i = 0; i < FT_METRIC_POINT_COUNT; ++i) {
        for (int k = 0; k < 2; ++k)
          lo[k] = std::min(lo[k], face.points[i][k]), hi[k] = std::max(hi[k], face.points[i][k]);
      }
      const double scale = 480.0 / (3.0 * std::max(hi[0] - lo[0], hi[1] - lo[1]));
      const cv::Mat toCut = (cv::Mat_<double>(2, 3) << scale, 0, 240 - scale * 0.5 * (lo[0] + hi[0]), 0, scale,
                             240 - scale * 0.5 * (lo[1] + hi[1]));
      cv::Mat frame;
      cv::warpAffine(photo, frame, toCut, cv::Size(480, 480), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      const std::vector<FtFace> cutFaces = tracker.faces(frame);
      const FtFace* middle = faceAt(cutFaces, cv::Point2d(240, 240), scale * eyeDistance(face));
      if (middle == nullptr || !middle->pose.valid) continue;
      const double cutPixels = reprojectionPixels(*middle, 480, 480);
      cutCorners += cutPixels / outerCornerDistance(*middle);
      cutIris += cutPixels / eyeDistance(*middle);
      cutDepth += middle->pose.matrix[11];
      ++cut;
    }
  }
  ASSERT_GE(whole, 20);
  ASSERT_GE(cut, 20);
  std::printf("reprojection, faces in their photos: %d faces, %.4f outer eye corner distances (%.4f iris distances)\n",
              whole, wholeCorners / whole, wholeIris / whole);
  std::printf(
      "reprojection, faces a third of a 480 x 480 frame: %d faces, %.4f outer eye corner distances "
      "(%.4f iris distances), %.1f cm from the camera on average\n",
      cut, cutCorners / cut, cutIris / cut, -cutDepth / cut);
  EXPECT_LT(cutCorners / cut, 0.06);
  EXPECT_LT(wholeCorners / whole, 0.08);
}

TEST_F(TrackedPose, OptionsTurnPoseAndMetricPointsOnAndOff) {
  ASSERT_FALSE(photos_->empty());
  const cv::Mat& photo = (*photos_)[0].second;
  FtOptions options = photoOptions();
  options.metric_points = 1;
  Tracker withMetric(options);
  options.pose = 0;
  options.metric_points = 0;
  Tracker withoutPose(options);
  ASSERT_TRUE(withMetric.ok() && withoutPose.ok());

  const fl::CanonicalFaceModel* model = fl::embeddedFaceModel();
  ASSERT_NE(model, nullptr);
  const std::vector<FtFace> metric = withMetric.faces(photo);
  ASSERT_FALSE(metric.empty());
  for (const FtFace& face : metric) {
    ASSERT_EQ(face.pose.valid, 1);
    ASSERT_EQ(face.has_metric_points, 1);
    // Taken back through the pose, the points lie on the canonical face, within a few millimetres.
    double sum = 0.0;
    for (int i = 0; i < FT_METRIC_POINT_COUNT; ++i) {
      const auto& v = model->vertices[i];
      sum +=
          std::hypot(face.metric_points[i][0] - v[0], face.metric_points[i][1] - v[1], face.metric_points[i][2] - v[2]);
    }
    EXPECT_LT(sum / FT_METRIC_POINT_COUNT, 1.0) << "cm";
  }

  for (const FtFace& face : withoutPose.faces(photo)) {
    EXPECT_EQ(face.pose.valid, 0);
    EXPECT_EQ(face.has_metric_points, 0);
    for (float v : face.pose.matrix) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(face.pose.yaw_degrees, 0.0f);
  }
}

}  // namespace
