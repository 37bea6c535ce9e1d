// The exports and threads: the library starts none (a frame call leaves the process with the threads
// it had; nothing here may run OpenCV's parallel code before that call, or its worker pool would
// already exist), and calls from several threads at once take turns.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// A photo shrunk by averaging factor x factor blocks, as a host hands it over (BGRA, turned by
// 180 degrees), built by hand like the frame above.
cv::Mat shrunkHostFrame(const cv::Mat& photo, int factor) {
  cv::Mat bgra(photo.rows / factor, photo.cols / factor, CV_8UC4);
  for (int r = 0; r < bgra.rows; ++r) {
    for (int c = 0; c < bgra.cols; ++c) {
      int sums[3] = {0, 0, 0};
      for (int y = 0; y < factor; ++y) {
        for (int x = 0; x < factor; ++x) {
          const cv::Vec3b p = photo.at<cv::Vec3b>(r * factor + y, c * factor + x);
          for (int k = 0; k < 3; ++k) sums[k] += p[k];
        }
      }
      const int area = factor * factor;
      cv::Vec4b& q = bgra.at<cv::Vec4b>(bgra.rows - 1 - r, bgra.cols - 1 - c);
      for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((sums[k] + area / 2) / area);
      q[3] = 255;
    }
  }
  return bgra;
}

// What one frame gives through both frame calls, each from a patterned record.
struct FrameOutcome {
  int32_t pixelResult = 0;
  std::vector<float> pixelRecord;
  float normalizedResult = 0.0f;
  std::vector<float> normalizedRecord;

  bool operator==(const FrameOutcome& other) const {
    // Bits, not values: the words a call leaves alone are NaNs.
    return pixelResult == other.pixelResult && pixelRecord.size() == other.pixelRecord.size() &&
           std::memcmp(pixelRecord.data(), other.pixelRecord.data(), pixelRecord.size() * 4) == 0 &&
           std::memcmp(&normalizedResult, &other.normalizedResult, 4) == 0 &&
           normalizedRecord.size() == other.normalizedRecord.size() &&
           std::memcmp(normalizedRecord.data(), other.normalizedRecord.data(), normalizedRecord.size() * 4) == 0;
  }
};

FrameOutcome runBothCalls(const fltest::LoadedLibrary& library, const cv::Mat& bgra) {
  FrameOutcome outcome;
  outcome.pixelRecord = fltest::patternedRecord();
  outcome.pixelResult = library.getAllPoints3d(bgra.data, bgra.cols, bgra.rows, outcome.pixelRecord.data());
  outcome.normalizedRecord = fltest::patternedRecord();
  outcome.normalizedResult =
      library.getNomalizedPoints3d(bgra.data, bgra.cols, bgra.rows, outcome.normalizedRecord.data());
  return outcome;
}

// A host that breaks the one-thread rule: two threads call Init and both frame calls at once, on
// small frames (with a face, the landmark pass runs; without, the detector's pass alone) so that
// thousands of calls take seconds. The calls take turns: each record is the one a single thread
// gets for that frame, and each call's lines reach standard output whole.
TEST(Threads, ConcurrentCallsTakeTurnsAndGiveTheSingleThreadRecords) {
  const cv::Mat photo = fltest::loadPhoto("5.jpg");
  cv::Mat noise(48, 40, CV_8UC4);
  for (size_t i = 0; i < noise.total() * 4; ++i) noise.data[i] = static_cast<uint8_t>(i * 167 + (i >> 5) * 31);
  const std::vector<cv::Mat> frames = {shrunkHostFrame(photo, 8), cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(128)),
                                       shrunkHostFrame(photo, 11), noise};
#ifdef FL_SANITIZED
  const int iterations = 250;  // a sanitizer reports a shared engine on the first overlapping calls
#else
  const int iterations = 700;
#endif
  const int threads = 2;

  fltest::LoadedLibrary library;
  // Per thread: the outcome it first got for each frame, and how many later ones differ from it.
  std::vector<std::vector<FrameOutcome>> firstOutcomes(threads, std::vector<FrameOutcome>(frames.size()));
  std::vector<int> differing(threads, 0);
  const std::string printed = fltest::captureStdout([&] {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int i = 0; i < iterations; ++i) {
          if (i % 50 == 0) library.init("");  // the first one races the other thread's
          const size_t frame = static_cast<size_t>(i + t) % frames.size();
          FrameOutcome outcome = runBothCalls(library, frames[frame]);
          if (i < static_cast<int>(frames.size())) {
            firstOutcomes[static_cast<size_t>(t)][frame] = std::move(outcome);
          } else {
            differing[static_cast<size_t>(t)] += !(outcome == firstOutcomes[static_cast<size_t>(t)][frame]);
          }
        }
      });
    }
    for (std::thread& thread : running) thread.join();
  });

  // The same frames from this thread alone, and the lines each pixel call prints.
  std::vector<FrameOutcome> alone;
  std::vector<std::string> lines;
  for (const cv::Mat& frame : frames) {
    lines.push_back(fltest::captureStdout([&] { alone.push_back(runBothCalls(library, frame)); }));
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(alone[f].pixelResult, 0) << "frame " << f;
    EXPECT_EQ(lines[f].rfind("faceRect", 0) == 0, f % 2 == 0) << "frame " << f << " (a face in every other one)";
    for (int t = 0; t < threads; ++t) {
      EXPECT_TRUE(firstOutcomes[static_cast<size_t>(t)][f] == alone[f]) << "thread " << t << ", frame " << f;
    }
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(differing[static_cast<size_t>(t)], 0) << "thread " << t;

  // Standard output: one whole block of lines per pixel call, as the frame alone prints it.
  size_t at = 0;
  int blocks = 0;
  while (at < printed.size()) {
    size_t f = 0;
    while (f < lines.size() && printed.compare(at, lines[f].size(), lines[f]) != 0) ++f;
    if (f == lines.size()) break;
    at += lines[f].size();
    ++blocks;
  }
  EXPECT_EQ(at, printed.size()) << "the lines of two calls are mixed up after byte " << at;
  EXPECT_EQ(blocks, threads * iterations);
}

}  // namespace
