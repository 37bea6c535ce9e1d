// The tracker on sequences whose motion is known exactly, made from the annotated dlib faces with
// fresh sensor noise on every frame: a face turning upside down, a face standing still, a face
// drifting, and two faces drifting side by side.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "face_scenes.h"
#include "library_points.h"
#include "tracker_frames.h"
#include "tracking_figures.h"

namespace fltrack {
namespace {

constexpr int64_t kFrameUs = 33333;  // 30 frames a second
constexpr double kContext = 2.0;
constexpr double kNoiseSigma = 3.0;

// The largest annotated face of each photo: nine faces from 37 to 109 pixels across.
std::vector<const AnnotatedFace*> largestFacePerPhoto() {
  std::vector<const AnnotatedFace*> chosen;
  for (const AnnotatedFace& face : annotatedFaces()) {
    if (!chosen.empty() && chosen.back()->file == face.file) {
      if (face.box.area() > chosen.back()->box.area()) chosen.back() = &face;
    } else {
      chosen.push_back(&face);
    }
  }
  return chosen;
}

std::string nameOf(const AnnotatedFace& face) {
  return face.file.substr(0, face.file.rfind('.')) + "_" + std::to_string(face.box.x) + "_" + std::to_string(face.box.y);
}

// A sequence of frames, the annotated points of the face in each, and the map that moved the face
// there (window pixels of frame 0 -> frame t).
struct Sequence {
  std::vector<Scene> frames;
  std::vector<cv::Matx23d> motion;
};

Sequence moving(const FaceWindow& window, int frames, double degreesPerFrame, cv::Point2d shiftPerFrame,
                cv::RNG& rng) {
  Sequence s;
  for (int t = 0; t < frames; ++t) {
    const cv::Matx23d motion = turnAbout(window.centre(), degreesPerFrame * t, shiftPerFrame * double(t));
    Scene scene = window.render(motion);
    scene.bgr = withNoise(scene.bgr, kNoiseSigma, rng);
    s.frames.push_back(std::move(scene));
    s.motion.push_back(motion);
  }
  return s;
}

FtOptions withSmoothing(bool on) {
  FtOptions options = fttest::defaultOptions();
  options.smoothing = on ? 1 : 0;
  return options;
}

// The best face of each frame from a fresh tracker, or empty points where none was reported.
std::vector<Points> trackerPoints(const Sequence& s, const FtOptions& options) {
  const fttest::TrackerHandle tracker = fttest::makeTracker(options);
  EXPECT_NE(tracker, nullptr);
  std::vector<Points> points;
  for (size_t t = 0; t < s.frames.size(); ++t) {
    const fttest::FrameFaces r = fttest::track(tracker.get(), fttest::frameOf(s.frames[t].bgr, int64_t(t) * kFrameUs));
    EXPECT_EQ(r.status, FT_OK);
    points.push_back(r.faces.empty() ? Points() : pointsOf(r.faces.front()));
  }
  return points;
}

std::vector<Points> exportedPoints(const Sequence& s) {
  std::vector<Points> points;
  for (const Scene& scene : s.frames) {
    Points p;
    points.push_back(exportsPoints(scene.bgr, p) ? p : Points());
  }
  return points;
}

// The points moved back by the known motion into frame 0's window.
std::vector<Points> undone(const std::vector<Points>& points, const Sequence& s) {
  std::vector<Points> out;
  for (size_t t = 0; t < points.size(); ++t) {
    const cv::Matx23d back = invert(s.motion[t]);
    Points p;
    for (const cv::Point2f& q : points[t]) p.push_back(apply(back, q));
    out.push_back(std::move(p));
  }
  return out;
}

// The face turns from upright to upside down in 5-degree steps, one step a frame: after the first
// frame the tracker holds it all the way, and its points stay on the annotation.
TEST(TrackerOnSequences, FaceTurningUpsideDownIsHeldAtEveryAngle) {
  const std::vector<const AnnotatedFace*> faces = largestFacePerPhoto();
  constexpr int kSteps = 37;  // 0, 5, ..., 180 degrees
  std::vector<double> errorSum(kSteps, 0.0);
  std::vector<int> found(kSteps, 0);
  double worst = 0;
  std::string worstName;
  cv::RNG rng(16);
  for (const AnnotatedFace* face : faces) {
    const FaceWindow window(*face, kContext);
    const Sequence s = moving(window, kSteps, 5.0, {0, 0}, rng);
    const std::vector<Points> points = trackerPoints(s, fttest::defaultOptions());
    for (int t = 0; t < kSteps; ++t) {
      const auto& parts = s.frames[t].faces[0];
      const bool on = !points[t].empty() && onFace(points[t], parts);
      if (t > 0) {
        EXPECT_TRUE(on) << nameOf(*face) << " lost at " << 5 * t << " degrees";
      }
      if (!on) continue;
      const double error = faceError(points[t], parts);
      ++found[t];
      errorSum[t] += error;
      if (error > worst) {
        worst = error;
        worstName = nameOf(*face) + " at " + std::to_string(5 * t) + " degrees";
      }
      if (error > 0.1) saveForLook("tracker_turning_" + nameOf(*face) + "_" + std::to_string(5 * t), s.frames[t].bgr,
                                   {parts, points[t]});
    }
  }
  double worstMean = 0;
  for (int t = 0; t < kSteps; ++t) {
    const double mean = found[t] > 0 ? errorSum[t] / found[t] : 0.0;
    std::printf("%3d degrees: found %d of %zu, mean error %.4f\n", 5 * t, found[t], faces.size(), mean);
    EXPECT_LE(mean, 0.06) << 5 * t << " degrees";
    worstMean = std::max(worstMean, mean);
  }
  std::printf("turning: worst mean error over the angles %.4f, worst face %.4f (%s)\n", worstMean, worst,
              worstName.c_str());
  RecordProperty("turning_worst_mean_error", std::to_string(worstMean));
  RecordProperty("turning_worst_error", std::to_string(worst));
}

struct MotionFigures {
  FrameToFrameMotion exports, smoothed, raw;
};

void printMotion(const char* what, const MotionFigures& m) {
  std::printf("%s: three exports %.5f, tracker smoothing on %.5f (%.2fx), off %.5f (%.2fx) of the eye distance\n",
              what, m.exports.rms(), m.smoothed.rms(), m.smoothed.rms() / m.exports.rms(), m.raw.rms(),
              m.raw.rms() / m.exports.rms());
}

// The largest face of each photo over 30 frames, moved by `degreesPerFrame` and `shiftPerFrame`
// each frame with fresh noise: how much the points move from frame to frame once the known motion is
// undone, for the three exports and the tracker with and without smoothing, on the same frames.
MotionFigures motionAfterUndoing(double degreesPerFrame, cv::Point2d shiftPerFrame, uint64_t seed) {
  MotionFigures all;
  cv::RNG rng(seed);
  for (const AnnotatedFace* face : largestFacePerPhoto()) {
    const FaceWindow window(*face, kContext);
    const Sequence s = moving(window, 30, degreesPerFrame, shiftPerFrame, rng);
    const double scale = window.eyeDistance();
    MotionFigures one;
    one.exports.add(undone(exportedPoints(s), s), scale);
    one.smoothed.add(undone(trackerPoints(s, withSmoothing(true)), s), scale);
    one.raw.add(undone(trackerPoints(s, withSmoothing(false)), s), scale);
    printMotion(nameOf(*face).c_str(), one);
    all.exports.add(one.exports);
    all.smoothed.add(one.smoothed);
    all.raw.add(one.raw);
  }
  return all;
}

void recordMotion(const std::string& prefix, const MotionFigures& m) {
  testing::Test::RecordProperty(prefix + "_exports", std::to_string(m.exports.rms()));
  testing::Test::RecordProperty(prefix + "_smoothed", std::to_string(m.smoothed.rms()));
  testing::Test::RecordProperty(prefix + "_unsmoothed", std::to_string(m.raw.rms()));
}

// A face standing still with fresh noise on each frame: the tracker's points move from frame to
// frame far less than the three exports' do.
TEST(TrackerOnSequences, StillFaceStandsStill) {
  const MotionFigures all = motionAfterUndoing(0.0, {0, 0}, 3);
  printMotion("still faces, RMS frame-to-frame motion", all);
  recordMotion("jitter", all);
  ASSERT_GT(all.exports.count, 0);
  EXPECT_LE(all.smoothed.rms(), 0.4 * all.exports.rms());
}

// A face moving by a sub-pixel shift and a small turn each frame, known exactly: once that motion is
// undone, what is left moves no more than the three exports' points.
TEST(TrackerOnSequences, DriftingFaceFollowsTheKnownMotion) {
  const MotionFigures all = motionAfterUndoing(0.3, {0.37, -0.23}, 5);
  printMotion("drifting faces, residual after undoing the motion", all);
  recordMotion("drift_residual", all);
  ASSERT_GT(all.exports.count, 0);
  EXPECT_LE(all.smoothed.rms(), all.exports.rms());
}

// Two faces of the same size side by side, drifting towards each other until their crops overlap and
// turning a little: each keeps its id on every frame once it is taken up and neither is dropped (the
// tracker takes up one clear new face a frame, so the second one comes on the second frame).
TEST(TrackerOnSequences, TwoDriftingFacesKeepTheirIds) {
  // Two 90-pixel faces from different photos.
  std::vector<const AnnotatedFace*> pair;
  for (const AnnotatedFace& face : annotatedFaces()) {
    if (face.box.width >= 88 && face.box.width <= 92 && (pair.empty() || pair.front()->file != face.file))
      pair.push_back(&face);
  }
  ASSERT_GE(pair.size(), 2u);
  // Tighter windows than elsewhere, so that the faces can come close without one window covering
  // the other face: 170 pixels between the centres at first, about 115 at the end, where the crops
  // around the two faces overlap.
  const FaceWindow left(*pair[0], 1.6), right(*pair[1], 1.6);
  const cv::Size canvas(640, 480);
  const cv::Point2d leftOrigin = cv::Point2d(230, 230) - left.centre();
  const cv::Point2d rightOrigin = cv::Point2d(400, 250) - right.centre();

  FtOptions options = fttest::defaultOptions();
  options.max_faces = 2;
  const fttest::TrackerHandle tracker = fttest::makeTracker(options);
  ASSERT_NE(tracker, nullptr);
  cv::RNG rng(2);
  uint64_t ids[2] = {0, 0};
  constexpr int kFrames = 30;
  for (int t = 0; t < kFrames; ++t) {
    const cv::Point2d leftCentre = leftOrigin + left.centre(), rightCentre = rightOrigin + right.centre();
    Scene scene = composeCanvas(canvas, {{&left, leftOrigin, turnAbout(leftCentre, 0.2 * t, {0.9 * t, 0.15 * t})},
                                         {&right, rightOrigin, turnAbout(rightCentre, -0.2 * t, {-0.9 * t, -0.1 * t})}});
    scene.bgr = withNoise(scene.bgr, kNoiseSigma, rng);
    const fttest::FrameFaces r = fttest::track(tracker.get(), fttest::frameOf(scene.bgr, int64_t(t) * kFrameUs));
    ASSERT_EQ(r.status, FT_OK);
    const std::vector<FtFace>& faces = r.faces;
    std::vector<Points> points;
    for (const FtFace& face : faces) points.push_back(pointsOf(face));
    EXPECT_EQ(faces.size(), t == 0 ? 1u : 2u) << "frame " << t;
    for (int k = 0; k < 2; ++k) {
      const int match = matchingFace(points, scene.faces[k]);
      if (t > 0) {
        EXPECT_GE(match, 0) << (k ? "right" : "left") << " face not found on frame " << t;
      }
      if (match < 0) continue;
      const uint64_t id = faces[match].id;
      if (ids[k] == 0) ids[k] = id;
      EXPECT_EQ(id, ids[k]) << (k ? "right" : "left") << " face changed its id on frame " << t;
      if (t == kFrames - 1)
        std::printf("%s face: id %llu, error %.4f on the last frame\n", k ? "right" : "left",
                    static_cast<unsigned long long>(id), faceError(points[match], scene.faces[k]));
    }
    if (t == kFrames - 1 && faces.size() == 2) {
      const float apart = std::hypot(faces[0].crop.center_x - faces[1].crop.center_x,
                                     faces[0].crop.center_y - faces[1].crop.center_y);
      std::printf("last frame: crop centres %.0f pixels apart, crop sides %.0f and %.0f\n", apart, faces[0].crop.size,
                  faces[1].crop.size);
    }
    if (t == 0 || t == kFrames - 1) saveForLook("tracker_two_faces_" + std::to_string(t), scene.bgr, scene.faces);
  }
  EXPECT_NE(ids[0], ids[1]);
}


constexpr double kCutContext = 3.0;
constexpr double kCutSide = 300.0;
constexpr int kShotFrames = 12;

// A cut: one photo's face for twelve frames, then another photo's face at the same place and size
// for twelve, both photos filling the frame, with fresh noise and a small drift throughout. Within
// each shot the face keeps one id; after the cut it has a new one, and its first points are as close
// to its annotation as the still image's of that frame (nothing is carried over from the face before).
TEST(TrackerOnSequences, ACutGivesTheNewFaceANewId) {
  const std::vector<const AnnotatedFace*> faces = largestFacePerPhoto();
  FtOptions still = fttest::defaultOptions();
  still.still_images = 1;
  const fttest::TrackerHandle stills = fttest::makeTracker(still);
  ASSERT_NE(stills, nullptr);
  cv::RNG rng(21);
  double worstExcess = -1;
  for (size_t pair = 0; pair + 1 < faces.size(); ++pair) {
    const FaceWindow shots[2] = {FaceWindow(*faces[pair], kCutContext), FaceWindow(*faces[pair + 1], kCutContext)};
    const fttest::TrackerHandle tracker = fttest::makeTracker(fttest::defaultOptions());
    ASSERT_NE(tracker, nullptr);
    std::set<uint64_t> ids[2];
    bool firstAfterCut = true;
    for (int t = 0; t < 2 * kShotFrames; ++t) {
      const int shot = t / kShotFrames;
      const FaceWindow& window = shots[shot];
      Scene scene = window.render(turnAbout(window.centre(), 0.1 * t, {0.3 * t, -0.2 * t}));
      const float scale = static_cast<float>(kCutSide / window.side());
      cv::resize(scene.bgr, scene.bgr, cv::Size(int(kCutSide), int(kCutSide)), 0, 0, cv::INTER_LINEAR);
      for (cv::Point2f& p : scene.faces[0]) p = (p + cv::Point2f(0.5f, 0.5f)) * scale - cv::Point2f(0.5f, 0.5f);
      scene.bgr = withNoise(scene.bgr, kNoiseSigma, rng);
      const fttest::FrameFaces r = fttest::track(tracker.get(), fttest::frameOf(scene.bgr, int64_t(t) * kFrameUs));
      ASSERT_EQ(r.status, FT_OK);
      EXPECT_LE(r.faces.size(), 1u);
      if (r.faces.empty()) continue;
      ids[shot].insert(r.faces[0].id);
      if (shot == 1 && firstAfterCut) {
        firstAfterCut = false;
        const fttest::FrameFaces alone = fttest::track(stills.get(), fttest::frameOf(scene.bgr, 0));
        ASSERT_EQ(alone.faces.size(), 1u);
        const double error = faceError(pointsOf(r.faces[0]), scene.faces[0]);
        const double stillError = faceError(pointsOf(alone.faces[0]), scene.faces[0]);
        std::printf("cut to %s on frame %d: first error %.4f, as a still %.4f\n", nameOf(*faces[pair + 1]).c_str(),
                    t, error, stillError);
        worstExcess = std::max(worstExcess, error - stillError);
        EXPECT_LE(error, stillError + 0.01) << nameOf(*faces[pair + 1]);
      }
    }
    const std::string name = nameOf(*faces[pair]) + " to " + nameOf(*faces[pair + 1]);
    EXPECT_EQ(ids[0].size(), 1u) << name;
    EXPECT_EQ(ids[1].size(), 1u) << name;
    if (!ids[0].empty() && !ids[1].empty()) {
      EXPECT_GT(*ids[1].begin(), *ids[0].rbegin()) << name;
    }
  }
  std::printf("cuts: first error after the cut at most %.4f above the still image's\n", worstExcess);
  RecordProperty("cut_first_error_over_still", std::to_string(worstExcess));
}


// The portrait over 1,000 frames with fresh sensor noise and room for two faces: besides its face,
// a small face in the background that the network takes for a face on some detector runs and
// drops again. Such a place is passed over for longer each time, so that the ids stay few.
TEST(TrackerOnSequences, AFaceThatComesAndGoesDoesNotTakeANewIdEachTime) {
  const cv::Mat photo = fttest::readPhoto(fttest::projectPhoto("5.jpg"));
  ASSERT_FALSE(photo.empty());
  // Fresh noise from a larger field at a new offset on every frame: as good as new, at the cost
  // of one addition.
  cv::Mat field(photo.rows + 64, photo.cols + 64, CV_16SC3);
  cv::RNG rng(1000);
  rng.fill(field, cv::RNG::NORMAL, 0, kNoiseSigma);
  cv::Mat base;
  photo.convertTo(base, CV_16SC3);
  FtOptions options = fttest::defaultOptions();
  options.max_faces = 2;
  const fttest::TrackerHandle tracker = fttest::makeTracker(options);
  ASSERT_NE(tracker, nullptr);
  std::set<uint64_t> ids;
  uint64_t mainId = 0;
  cv::Mat noisy, frame;
  constexpr int kFrames = 1000;
  for (int t = 0; t < kFrames; ++t) {
    const cv::Rect window(rng.uniform(0, 64), rng.uniform(0, 64), photo.cols, photo.rows);
    cv::add(base, field(window), noisy);
    noisy.convertTo(frame, CV_8UC3);
    const fttest::FrameFaces r = fttest::track(tracker.get(), fttest::frameOf(frame, int64_t(t) * kFrameUs));
    ASSERT_EQ(r.status, FT_OK);
    ASSERT_GE(r.faces.size(), 1u) << "frame " << t;
    if (t == 0) mainId = r.faces[0].id;
    EXPECT_EQ(r.faces[0].id, mainId) << "frame " << t;
    for (const FtFace& face : r.faces) ids.insert(face.id);
  }
  std::printf("portrait over %d frames: %zu ids\n", kFrames, ids.size());
  RecordProperty("portrait_ids", static_cast<int>(ids.size()));
  EXPECT_LE(ids.size(), 6u);
}

}  // namespace
}  // namespace fltrack
