// The library starts no threads: a frame call leaves the process with the threads it had. Nothing
// here may run OpenCV's parallel code before the call, or its worker pool would already exist.
#include <gtest/gtest.h>

#include <dirent.h>

#include "loaded_library.h"

namespace {

int threadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

TEST(Threads, FrameCallsStartNoThreads) {
  const cv::Mat photo = fltest::loadPhoto("5.jpg");
  // BGRA turned by 180 degrees, by hand.
  cv::Mat bgra(photo.rows, photo.cols, CV_8UC4);
  for (int r = 0; r < photo.rows; ++r) {
    for (int c = 0; c < photo.cols; ++c) {
      const cv::Vec3b p = photo.at<cv::Vec3b>(photo.rows - 1 - r, photo.cols - 1 - c);
      bgra.at<cv::Vec4b>(r, c) = cv::Vec4b(p[0], p[1], p[2], 255);
    }
  }
  const int before = threadCount();
  // A user-mode emulator keeps a thread of its own in every process, so there only the difference
  // counts; natively a second thread here would be the test's own doing and hide the library's.
  if (FL_EMULATED) {
    ASSERT_GE(before, 1);
  } else {
    ASSERT_EQ(before, 1) << "the test itself started threads";
  }
  fltest::LoadedLibrary library;
  library.init("");
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  const std::string printed = fltest::captureStdout([&] {
    EXPECT_EQ(library.getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data()), 0);
    library.getNomalizedPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
  });
  EXPECT_NE(printed.find("faceRect"), std::string::npos);
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
