// The tracker on still images of real faces: every annotated dlib face cut with context and turned
// in the image plane, against the three exports on the same windows; and the whole group photos with
// room for eight faces.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "face_scenes.h"
#include "library_points.h"
#include "tracker_frames.h"
#include "tracking_figures.h"

namespace fltrack {
namespace {

constexpr int64_t kFrameUs = 33333;
// The window around each face: twice the annotated box, so that the face is the only one in it but
// has the photo around it.
constexpr double kContext = 2.0;

struct RollFigures {
  int found = 0;
  double errorSum = 0;
  double worst = 0;
  double meanError() const { return found > 0 ? errorSum / found : 0.0; }
};

FtOptions stillOptions(int32_t maxFaces) {
  FtOptions options = fttest::defaultOptions();
  options.still_images = 1;
  options.max_faces = maxFaces;
  return options;
}

// Counts a face as found when the best reported one (empty: none) lies on it.
void score(RollFigures& figures, const Points& points, const std::vector<cv::Point2f>& parts) {
  if (points.empty() || !onFace(points, parts)) return;
  const double error = faceError(points, parts);
  ++figures.found;
  figures.errorSum += error;
  figures.worst = std::max(figures.worst, error);
}

// Every annotated face at each of `rolls`, through one tracker in still-image mode, and the three
// exports on the upright faces when `exportsUpright` is given; the figures are printed and recorded.
// Rolls alternate in sign from face to face, so both directions are covered at no extra cost.
std::vector<RollFigures> turnedStills(const std::vector<double>& rolls, RollFigures* exportsUpright) {
  const fttest::TrackerHandle tracker = fttest::makeTracker(stillOptions(1));
  EXPECT_NE(tracker, nullptr);
  const std::vector<AnnotatedFace>& faces = annotatedFaces();
  EXPECT_EQ(faces.size(), 43u);
  if (tracker == nullptr) return {};
  std::vector<RollFigures> byRoll(rolls.size());
  int64_t timestamp = 0;
  for (size_t n = 0; n < faces.size(); ++n) {
    const FaceWindow window(faces[n], kContext);
    const double sign = n % 2 ? -1.0 : 1.0;
    for (size_t r = 0; r < rolls.size(); ++r) {
      const Scene scene = window.turned(sign * rolls[r]);
      const fttest::FrameFaces reported = fttest::track(tracker.get(), fttest::frameOf(scene.bgr, timestamp += kFrameUs));
      EXPECT_EQ(reported.status, FT_OK);
      const Points best = reported.faces.empty() ? Points() : pointsOf(reported.faces.front());
      score(byRoll[r], best, scene.faces[0]);
      if (best.empty() || !onFace(best, scene.faces[0]) || faceError(best, scene.faces[0]) > 0.1) {
        saveForLook("tracker_still_" + std::to_string(n) + "_roll_" + std::to_string(int(sign * rolls[r])),
                    scene.bgr, {scene.faces[0], best});
      }
      if (rolls[r] == 0 && exportsUpright != nullptr) {
        Points exported;
        if (!exportsPoints(scene.bgr, exported)) exported.clear();
        score(*exportsUpright, exported, scene.faces[0]);
      }
    }
  }
  if (exportsUpright != nullptr) {
    std::printf("three exports, roll 0: found %d of %zu, mean error %.4f, worst %.4f\n", exportsUpright->found,
                faces.size(), exportsUpright->meanError(), exportsUpright->worst);
    testing::Test::RecordProperty("exports_found_roll_0", exportsUpright->found);
  }
  for (size_t r = 0; r < rolls.size(); ++r) {
    const RollFigures& f = byRoll[r];
    const int roll = static_cast<int>(rolls[r]);
    std::printf("tracker, roll %3d: found %d of %zu, mean error %.4f, worst %.4f\n", roll, f.found, faces.size(),
                f.meanError(), f.worst);
    testing::Test::RecordProperty("tracker_found_roll_" + std::to_string(roll), f.found);
    testing::Test::RecordProperty("tracker_error_roll_" + std::to_string(roll), std::to_string(f.meanError()));
  }
  return byRoll;
}

// Every face at every roll, in one pass over them: up to 45 degrees of roll the tracker is as
// accurate as on upright faces and finds the faces at least as often as the three exports find them
// upright; turned by a quarter and by a half, as accurate, and found within two faces of its own
// count on the upright faces.
TEST(TrackerOnStills, TurnedAtEveryRoll) {
  const std::vector<double> rolls = {0, 15, 30, 45, 90, 180};
  RollFigures exportsUpright;
  const std::vector<RollFigures> byRoll = turnedStills(rolls, &exportsUpright);
  ASSERT_EQ(byRoll.size(), rolls.size());
  for (size_t r = 0; r < rolls.size(); ++r) {
    EXPECT_LE(byRoll[r].meanError(), 0.06) << "roll " << rolls[r];
    if (rolls[r] <= 45) {
      EXPECT_GE(byRoll[r].found, exportsUpright.found) << "roll " << rolls[r];
    } else {
      EXPECT_GE(byRoll[r].found, byRoll[0].found - 2) << "roll " << rolls[r];
    }
  }
}

// Each annotated face of the dlib photos after one still-image pass over its whole photo with room
// for eight faces: the best match among the reported faces and its error (negative: none lies on it).
struct GroupFace {
  size_t face;
  double error;
};

struct GroupPhotos {
  std::vector<GroupFace> faces;
  int strayFaces = 0;  // reported faces on none of the annotated ones
};

GroupPhotos facesOfTheGroupPhotos() {
  const fttest::TrackerHandle tracker = fttest::makeTracker(stillOptions(8));
  EXPECT_NE(tracker, nullptr);
  if (tracker == nullptr) return {};
  const std::vector<AnnotatedFace>& faces = annotatedFaces();
  GroupPhotos result;
  int64_t timestamp = 0;
  for (size_t first = 0; first < faces.size();) {
    size_t end = first;
    while (end < faces.size() && faces[end].file == faces[first].file) ++end;
    const cv::Mat& photo = photoOf(faces[first]);
    const fttest::FrameFaces reported = fttest::track(tracker.get(), fttest::frameOf(photo, timestamp += kFrameUs));
    EXPECT_EQ(reported.status, FT_OK) << faces[first].file;
    std::vector<Points> points;
    for (const FtFace& face : reported.faces) points.push_back(pointsOf(face));
    int foundHere = 0;
    std::vector<std::vector<cv::Point2f>> look;
    for (size_t n = first; n < end; ++n) {
      look.push_back(faces[n].parts);
      const int match = matchingFace(points, faces[n].parts);
      result.faces.push_back({n, match < 0 ? -1.0 : faceError(points[match], faces[n].parts)});
      foundHere += match >= 0;
    }
    int strayHere = 0;
    for (const Points& p : points) {
      bool onSome = false;
      for (size_t n = first; n < end && !onSome; ++n) onSome = onFace(p, faces[n].parts);
      strayHere += !onSome;
    }
    result.strayFaces += strayHere;
    std::printf("%s: %d annotated, %zu reported, %d found, %d on none\n", faces[first].file.c_str(), int(end - first),
                reported.faces.size(), foundHere, strayHere);
    for (const Points& p : points) look.push_back(p);
    if (foundHere < int(end - first) || strayHere > 0) saveForLook("tracker_group_" + faces[first].file, photo, look);
    first = end;
  }
  return result;
}

// Each dlib photo whole, as a still with room for eight faces: every annotated face is reported and
// no face where none is annotated. The faces' mean error is no larger than the three exports' mean
// on the same faces cut out each on its own, and no face's error lies more than 0.035 above the
// exports' on that face (on two faces the network itself errs beyond 0.07: a face turned far to one
// side, and one of 37 pixels).
TEST(TrackerOnStills, TheGroupPhotosGiveEveryFaceAndNoOther) {
  const GroupPhotos group = facesOfTheGroupPhotos();
  const std::vector<AnnotatedFace>& faces = annotatedFaces();
  ASSERT_EQ(group.faces.size(), faces.size());
  EXPECT_EQ(group.strayFaces, 0);
  int found = 0, compared = 0;
  double worst = 0, trackerSum = 0, exportsSum = 0, worstExcess = -1;
  for (const GroupFace& g : group.faces) {
    const AnnotatedFace& face = faces[g.face];
    EXPECT_GE(g.error, 0.0) << face.file << ": face at " << face.box << " not found";
    if (g.error < 0) continue;
    ++found;
    worst = std::max(worst, g.error);
    const Scene cutOut = FaceWindow(face, kContext).turned(0);
    Points exported;
    if (!exportsPoints(cutOut.bgr, exported) || !onFace(exported, cutOut.faces[0])) continue;
    const double exportsError = faceError(exported, cutOut.faces[0]);
    ++compared;
    trackerSum += g.error;
    exportsSum += exportsError;
    worstExcess = std::max(worstExcess, g.error - exportsError);
    EXPECT_LE(g.error, exportsError + 0.035) << face.file << ": face at " << face.box;
  }
  ASSERT_GT(compared, 0);
  std::printf("group photos: found %d of %zu faces, %d on none, worst error %.4f; on the %d faces the exports find "
              "cut out: mean %.4f against their %.4f, at most %.4f above theirs\n",
              found, faces.size(), group.strayFaces, worst, compared, trackerSum / compared, exportsSum / compared,
              worstExcess);
  EXPECT_LE(trackerSum / compared, exportsSum / compared);
  RecordProperty("group_faces_found", found);
  RecordProperty("group_worst_error", std::to_string(worst));
  RecordProperty("group_mean_error", std::to_string(trackerSum / compared));
  RecordProperty("group_exports_mean_error", std::to_string(exportsSum / compared));
}

// The portrait asked for up to four faces: its face, and nothing on the shirt's print or in the
// background.
TEST(TrackerOnStills, ThePortraitGivesOneFaceWithRoomForFour) {
  const cv::Mat photo = fttest::readPhoto(fttest::projectPhoto("5.jpg"));
  ASSERT_FALSE(photo.empty());
  const fttest::TrackerHandle tracker = fttest::makeTracker(stillOptions(4));
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(fttest::track(tracker.get(), fttest::frameOf(photo, 0)).faces.size(), 1u);
}

// A square of twice the annotated box around each face, cut from the photo with its neighbours as
// they are (cut off at the square's edges), and the same square mirrored: with room for one face,
// the face kept is the one at the centre, never a neighbour. A square may give no face at all: a
// few of these faces are profiles or half cut off, whose search ends near the least presence a
// searched fit needs, so that the last bits of a kernel level decide it (one mirrored profile is
// taken at AVX-512 and left at AVX2 and without hand kernels); no more than two may go unfound.
TEST(TrackerOnStills, TheFaceKeptOfSeveralIsTheOneInTheMiddle) {
  const fttest::TrackerHandle tracker = fttest::makeTracker(stillOptions(1));
  ASSERT_NE(tracker, nullptr);
  int kept = 0, unfound = 0, cases = 0;
  for (const AnnotatedFace& face : annotatedFaces()) {
    const cv::Mat& photo = photoOf(face);
    const int side = static_cast<int>(kContext * std::max(face.box.width, face.box.height));
    const cv::Point2f centre = centreOf(face.parts);
    const cv::Point origin(static_cast<int>(centre.x) - side / 2, static_cast<int>(centre.y) - side / 2);
    cv::Mat square;
    cv::copyMakeBorder(photo, square, side, side, side, side, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    square = square(cv::Rect(origin.x + side, origin.y + side, side, side)).clone();
    std::vector<cv::Point2f> parts;
    for (const cv::Point2f& p : face.parts) parts.push_back(p - cv::Point2f(origin));
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
      cv::Mat frame = square;
      std::vector<cv::Point2f> seen = parts;
      if (mirrored) {
        cv::flip(square, frame, 1);
        for (cv::Point2f& p : seen) p.x = static_cast<float>(side - 1) - p.x;
      }
      const fttest::FrameFaces reported = fttest::track(tracker.get(), fttest::frameOf(frame, 0));
      ++cases;
      const std::string which = face.file + ": face at " + std::to_string(face.box.x) + "," +
                                std::to_string(face.box.y) + (mirrored ? ", mirrored" : "");
      if (reported.faces.empty()) {
        ++unfound;
        std::printf("no face on the square of %s\n", which.c_str());
        continue;
      }
      const bool right = onFace(pointsOf(reported.faces[0]), seen);
      kept += right;
      EXPECT_TRUE(right) << which << ": a neighbour was kept";
      if (!right) {
        saveForLook("tracker_kept_" + face.file + "_" + std::to_string(face.box.x) + (mirrored ? "_mirrored" : ""),
                    frame, {seen, pointsOf(reported.faces[0])});
      }
    }
  }
  std::printf("the face in the middle kept on %d of %d squares, %d without a face\n", kept, cases, unfound);
  EXPECT_LE(unfound, 2);
  RecordProperty("middle_face_kept", kept);
}


// The project's photos, all upright, with room for eight faces: the turned frames and the search
// over turns add no face to those found upright (hands, ears and prints seen as faces when turned
// are confirmed by none of the checks), and lose none.
TEST(TrackerOnStills, TurnedSearchesAddNoFaceToUprightPhotos) {
  FtOptions upright = stillOptions(FT_MAX_FACES);
  upright.rotated_detection = 0;
  const fttest::TrackerHandle withTurns = fttest::makeTracker(stillOptions(FT_MAX_FACES));
  const fttest::TrackerHandle withoutTurns = fttest::makeTracker(upright);
  ASSERT_TRUE(withTurns && withoutTurns);
  int total = 0;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "5.jpg", "6.jpg", "8.jpg", "9.jpg", "10.jpg", "11.jpg", "12.jpg"}) {
    const cv::Mat photo = fttest::readPhoto(fttest::projectPhoto(name));
    ASSERT_FALSE(photo.empty()) << name;
    const fttest::FrameFaces turned = fttest::track(withTurns.get(), fttest::frameOf(photo, 0));
    const fttest::FrameFaces plain = fttest::track(withoutTurns.get(), fttest::frameOf(photo, 0));
    std::printf("%s: %zu faces, %zu without the turned searches\n", name, turned.faces.size(), plain.faces.size());
    total += static_cast<int>(turned.faces.size());
    EXPECT_EQ(turned.faces.size(), plain.faces.size()) << name;
    // Each face found with the turned searches lies on one found without them.
    for (const FtFace& face : turned.faces) {
      bool same = false;
      for (const FtFace& other : plain.faces) {
        same = same || std::hypot(face.crop.center_x - other.crop.center_x, face.crop.center_y - other.crop.center_y) <
                           0.25f * other.crop.size;
      }
      EXPECT_TRUE(same) << name << ": a face at " << face.crop.center_x << "," << face.crop.center_y
                        << " found only with the turned searches";
    }
  }
  RecordProperty("project_photo_faces", total);
}

}  // namespace
}  // namespace fltrack
