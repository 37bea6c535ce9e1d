// When the tracker pays for the detector: only while fewer faces are tracked than asked for, at
// most every detection_interval frames while some are, every frame while none is, and the turned
// frame once per frame in rotation (all three turns on a frame without history).
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "face_tracker.h"
#include "pixel_source.h"

namespace {

fl::PixelSource sourceOf(const cv::Mat& bgr) {
  return fl::makePixelSource(bgr.data, bgr.cols, bgr.rows, static_cast<int64_t>(bgr.step[0]), fl::PixelLayout::BGR,
                             fl::RowOrder::TopDown);
}

// Detector runs per frame over `frames` frames of the same picture.
std::vector<int32_t> detectorRuns(fl::FaceTracker& tracker, const cv::Mat& bgr, int frames) {
  std::vector<int32_t> runs;
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(tracker.process(sourceOf(bgr), i * 33333), fl::TrackStatus::Done);
    runs.push_back(tracker.detectorRuns());
  }
  return runs;
}

TEST(DetectorSchedule, NotWhileEveryFaceAskedForIsTracked) {
  const cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg");
  ASSERT_FALSE(photo.empty());
  fl::FaceTracker tracker(fl::TrackerSettings{});
  const std::vector<int32_t> runs = detectorRuns(tracker, photo, 12);
  ASSERT_EQ(tracker.state().count, 1);
  EXPECT_GE(runs[0], 1);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], 0) << "frame " << i;
}

TEST(DetectorSchedule, EveryIntervalWhileFewerFacesThanAskedFor) {
  const cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg");  // fewer than eight faces
  fl::TrackerSettings settings;
  settings.maxFaces = 8;
  settings.detectionInterval = 4;
  fl::FaceTracker tracker(settings);
  const std::vector<int32_t> runs = detectorRuns(tracker, photo, 13);
  ASSERT_GE(tracker.state().count, 1);
  ASSERT_LT(tracker.state().count, 8);
  // The first frame has no history: upright and the three turns. Later faces are tracked, so no
  // turned frames: one upright run on frames 4, 8 and 12.
  EXPECT_EQ(runs[0], 4);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], i % 4 == 0 ? 1 : 0) << "frame " << i;
}

TEST(DetectorSchedule, EveryFrameWithOneTurnWhileNothingIsTracked) {
  const cv::Mat empty(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  fl::FaceTracker tracker(fl::TrackerSettings{});
  const std::vector<int32_t> runs = detectorRuns(tracker, empty, 5);
  EXPECT_EQ(runs[0], 4);  // without history: upright and all three turns
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], 2) << "frame " << i;
  EXPECT_EQ(tracker.state().count, 0);

  fl::TrackerSettings upright;
  upright.rotatedDetection = false;
  fl::FaceTracker plain(upright);
  for (int32_t r : detectorRuns(plain, empty, 3)) EXPECT_EQ(r, 1);
}

TEST(DetectorSchedule, StillImagesLookAfreshEveryFrame) {
  const cv::Mat photo = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg");
  fl::TrackerSettings settings;
  settings.stillImages = true;
  fl::FaceTracker tracker(settings);
  uint64_t previousId = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tracker.process(sourceOf(photo), 0), fl::TrackStatus::Done);
    EXPECT_EQ(tracker.detectorRuns(), 4);
    ASSERT_EQ(tracker.state().count, 1);
    EXPECT_GT(tracker.state().faces[0].id, previousId);
    previousId = tracker.state().faces[0].id;
  }
}

}  // namespace
