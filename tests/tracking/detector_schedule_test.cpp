// What each situation costs the tracker, held to what the header promises: the detector runs only
// while fewer faces are tracked than asked for (every frame while none is, with one turned frame
// besides while nothing waits to be searched; every detection_interval frames while some are); a
// tracked face takes one landmark pass a frame; the search for new faces at most four passes a
// frame in video (a clear face is taken up on the frame it is detected), one detector run and at
// most five passes for each clear upright face in a still image.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_tracker.h"
#include "pixel_source.h"

namespace {

constexpr int64_t kFrameUs = 33333;
// The header's figures.
constexpr int32_t kSearchPasses = 4;      // a video frame's search for new faces
constexpr int32_t kConfirmingRuns = 1;    // and the detector run that confirms a face far from upright
constexpr int32_t kClearStillPasses = 5;  // a clear upright face in a still image

fl::PixelSource sourceOf(const cv::Mat& bgr) {
  return fl::makePixelSource(bgr.data, bgr.cols, bgr.rows, static_cast<int64_t>(bgr.step[0]), fl::PixelLayout::BGR,
                             fl::RowOrder::TopDown);
}

const cv::Mat& portrait() {
  static const cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg");
  return photo;
}

// The portrait's face twice on a grey canvas, or once (the left one) when `both` is false.
cv::Mat twoFaces(bool both) {
  cv::Mat face;
  cv::resize(portrait()(cv::Rect(347, 38, 480, 420)), face, cv::Size(240, 210), 0, 0, cv::INTER_AREA);
  cv::Mat canvas(360, 720, CV_8UC3, cv::Scalar::all(127));
  face.copyTo(canvas(cv::Rect(60, 75, face.cols, face.rows)));
  if (both) face.copyTo(canvas(cv::Rect(420, 75, face.cols, face.rows)));
  return canvas;
}

struct FrameCost {
  int32_t detectorRuns;
  int32_t passes;
  int32_t faces;  // tracked after the frame
};

FrameCost track(fl::FaceTracker& tracker, const cv::Mat& bgr, int64_t timestampUs) {
  EXPECT_EQ(tracker.process(sourceOf(bgr), timestampUs), fl::TrackStatus::Done);
  return {tracker.detectorRuns(), tracker.landmarkPasses(), tracker.state().count};
}

// What any video frame may cost: a pass for every face followed into it, the search's passes, and
// the detector's runs.
void expectWithinAVideoFrame(const FrameCost& cost, int32_t followed, int frame) {
  EXPECT_LE(cost.passes, followed + kSearchPasses) << "frame " << frame;
  EXPECT_LE(cost.detectorRuns, 2 + kConfirmingRuns) << "frame " << frame;
}

TEST(TrackerCost, AClearFaceIsTakenUpOnItsFirstFrameAndThenCostsOnePass) {
  ASSERT_FALSE(portrait().empty());
  fl::FaceTracker tracker(fl::TrackerSettings{});
  const FrameCost first = track(tracker, portrait(), 0);
  EXPECT_EQ(first.faces, 1);
  EXPECT_EQ(first.detectorRuns, 1);
  EXPECT_LE(first.passes, kSearchPasses);
  for (int i = 1; i < 12; ++i) {
    const FrameCost cost = track(tracker, portrait(), i * kFrameUs);
    EXPECT_EQ(cost.faces, 1) << "frame " << i;
    EXPECT_EQ(cost.detectorRuns, 0) << "frame " << i;
    EXPECT_EQ(cost.passes, 1) << "frame " << i;
  }
}

TEST(TrackerCost, AnEnteringFaceIsTakenUpOnTheNextDetectorRun) {
  fl::TrackerSettings settings;
  settings.maxFaces = 2;
  settings.detectionInterval = 4;
  fl::FaceTracker tracker(settings);
  const cv::Mat one = twoFaces(false), two = twoFaces(true);
  int frame = 0;
  for (; frame < 3; ++frame) {
    const FrameCost cost = track(tracker, one, frame * kFrameUs);
    EXPECT_EQ(cost.faces, 1);
    expectWithinAVideoFrame(cost, frame == 0 ? 0 : 1, frame);
  }
  // The second face comes into view on frame 3; the detector runs next on frame 4.
  for (; frame < 8; ++frame) {
    const FrameCost cost = track(tracker, two, frame * kFrameUs);
    expectWithinAVideoFrame(cost, std::min(cost.faces, 1 + (frame > 4)), frame);
    if (frame < 4) {
      EXPECT_EQ(cost.detectorRuns, 0) << "frame " << frame;
      EXPECT_EQ(cost.faces, 1) << "frame " << frame;
    } else if (frame == 4) {
      EXPECT_EQ(cost.detectorRuns, 1);
      EXPECT_EQ(cost.faces, 2);
      EXPECT_LE(cost.passes, 1 + kSearchPasses);
    } else {
      EXPECT_EQ(cost.detectorRuns, 0) << "frame " << frame;
      EXPECT_EQ(cost.passes, 2) << "frame " << frame;
    }
  }
}

TEST(TrackerCost, NothingInViewCostsTwoDetectorRunsAFrame) {
  const cv::Mat empty(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  fl::FaceTracker tracker(fl::TrackerSettings{});
  for (int i = 0; i < 5; ++i) {
    const FrameCost cost = track(tracker, empty, i * kFrameUs);
    EXPECT_EQ(cost.detectorRuns, 2) << "frame " << i;  // upright and one turn
    EXPECT_EQ(cost.passes, 0) << "frame " << i;
    EXPECT_EQ(cost.faces, 0);
  }
  fl::TrackerSettings upright;
  upright.rotatedDetection = false;
  fl::FaceTracker plain(upright);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(track(plain, empty, i * kFrameUs).detectorRuns, 1);
}

// The face upside down: the search over turns runs over the next frames within the frame's budget,
// and the face is taken up within a few frames.
TEST(TrackerCost, AFaceUpsideDownIsFoundOverAFewFramesWithinTheBudget) {
  cv::Mat turned;
  cv::rotate(portrait(), turned, cv::ROTATE_180);
  fl::FaceTracker tracker(fl::TrackerSettings{});
  int takenUpOn = -1;
  for (int i = 0; i < 12 && takenUpOn < 0; ++i) {
    const FrameCost cost = track(tracker, turned, i * kFrameUs);
    expectWithinAVideoFrame(cost, 0, i);
    if (cost.faces == 1) takenUpOn = i;
  }
  EXPECT_GE(takenUpOn, 0);
  EXPECT_LE(takenUpOn, 4);
  if (takenUpOn >= 0) {
    EXPECT_LT(std::fabs(std::remainder(tracker.state().faces[0].crop.rotation - M_PI, 2 * M_PI)), 0.3);
  }
}

// A still image looks afresh every frame: one detector run and five passes at most for the clear upright
// face, a new id each time; with room for more faces than are in it, the turned frames and the
// search over turns too, bounded by the faces asked for.
TEST(TrackerCost, StillImagesLookAfreshEveryFrame) {
  fl::TrackerSettings settings;
  settings.stillImages = true;
  fl::FaceTracker tracker(settings);
  uint64_t previousId = 0;
  for (int i = 0; i < 3; ++i) {
    const FrameCost cost = track(tracker, portrait(), 0);
    EXPECT_EQ(cost.detectorRuns, 1);
    EXPECT_LE(cost.passes, kClearStillPasses);
    ASSERT_EQ(cost.faces, 1);
    EXPECT_GT(tracker.state().faces[0].id, previousId);
    previousId = tracker.state().faces[0].id;
  }
  const cv::Mat group = cv::imread(std::string(FL_DLIB_FACES_DIR) + "/2008_004176.jpg");  // seven faces
  ASSERT_FALSE(group.empty());
  fl::FaceTracker one(settings);
  const FrameCost first = track(one, group, 0);
  EXPECT_EQ(first.faces, 1);
  EXPECT_EQ(first.detectorRuns, 1);
  EXPECT_LE(first.passes, kClearStillPasses);
  settings.maxFaces = 8;
  fl::FaceTracker eight(settings);
  const FrameCost all = track(eight, group, 0);
  EXPECT_GE(all.faces, 7);
  // Upright and three turns, a confirming run for each face far from upright; the first fits of
  // every detection, and the search over turns for at most two faces per face asked for.
  EXPECT_LE(all.detectorRuns, 4 + 2 * settings.maxFaces);
  EXPECT_LE(all.passes, 24 * kClearStillPasses + 2 * settings.maxFaces * 28);
  std::printf("still group photo, room for 8: %d faces, %d detector runs, %d passes\n", all.faces, all.detectorRuns,
              all.passes);
}

}  // namespace
