// Two trackers on two threads at once give what each gives alone (a ThreadSanitizer build runs
// this program to find shared state between trackers).
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "tracker_frames.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FT_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(FT_THREAD_SANITIZER)
// OpenCV's image reading takes GDAL's mutexes in an order ThreadSanitizer reports, on one thread
// and in a library built without it; that is not the trackers' business.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\ncalled_from_lib:libgdal.so\n"; }
#endif

namespace {

// A short sequence: the photo shifted a little more each frame, so that the trackers follow.
std::vector<cv::Mat> drifting(const cv::Mat& photo, int frames) {
  std::vector<cv::Mat> sequence;
  for (int i = 0; i < frames; ++i) {
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 1.5 * i, 0, 1, -0.7 * i);
    cv::Mat frame;
    cv::warpAffine(photo, frame, shift, photo.size());
    sequence.push_back(frame);
  }
  return sequence;
}

std::vector<std::vector<FtFace>> run(const std::vector<cv::Mat>& frames, const FtOptions& options) {
  std::vector<std::vector<FtFace>> results;
  auto tracker = fttest::makeTracker(options);
  if (!tracker) return results;
  for (size_t i = 0; i < frames.size(); ++i) {
    results.push_back(fttest::track(tracker.get(), fttest::frameOf(frames[i], static_cast<int64_t>(i) * 33333)).faces);
  }
  return results;
}

TEST(TrackerThreads, TwoTrackersAtOnceEqualOneAfterTheOther) {
  // The frames are made without OpenCV's worker threads, so that the only threads are the two
  // trackers' (ThreadSanitizer cannot see into the prebuilt thread pool).
  cv::setNumThreads(0);
  const cv::Mat photo = fttest::readPhoto(fttest::dlibFace("2008_002506.jpg"));
  ASSERT_FALSE(photo.empty());
  const std::vector<cv::Mat> frames = drifting(photo, 6);
  FtOptions options = fttest::defaultOptions();
  options.max_faces = 2;
  const auto first = run(frames, options);
  const auto second = run(frames, options);
  ASSERT_EQ(first.size(), frames.size());
  ASSERT_FALSE(first[0].empty());

  std::vector<std::vector<FtFace>> a, b;
  std::thread one([&] { a = run(frames, options); });
  std::thread two([&] { b = run(frames, options); });
  one.join();
  two.join();
  ASSERT_EQ(a.size(), frames.size());
  ASSERT_EQ(b.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(fttest::sameFaces(first[i], second[i])) << "frame " << i;
    EXPECT_TRUE(fttest::sameFaces(first[i], a[i])) << "frame " << i;
    EXPECT_TRUE(fttest::sameFaces(first[i], b[i])) << "frame " << i;
  }
}

}  // namespace
