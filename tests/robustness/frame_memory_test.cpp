// Frames of extreme aspect ratios whose face square is far larger than the frame's short side: one
// call may raise the peak resident memory by a few MB at most (building the zero-padded square at
// full size once took hundreds of MB). Each size runs in a fresh process (frame_memory_host).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emulator.h"

namespace {

#ifdef FL_SANITIZED
constexpr double kBoundMb = 64.0;  // the sanitizers' shadow memory and quarantine count too
#else
constexpr double kBoundMb = 16.0;
#endif

struct Measured {
  bool ran = false;
  double growthMb = -1.0;
  int squareSide = 0;
  std::string text;
};

Measured measure(int width, int height) {
  // Behind the emulator in a cross build; there the peak is the emulator's own, which the frames
  // hardly move, so only the run itself and the face square are checked for real.
  const std::string command = fltest::emulatorPrefix() + "'" + FL_MEMORY_HOST_PATH + "' '" + FL_LIBRARY_PATH + "' '" +
                              FL_PHOTOS_DIR + "/5.jpg' " + std::to_string(width) + " " + std::to_string(height) +
                              " 2>&1";
  Measured measured;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return measured;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    measured.text += line;
    std::sscanf(line, "peak_growth_mb=%lf", &measured.growthMb);
    std::sscanf(line, "face_square_side=%d", &measured.squareSide);
  }
  measured.ran = pclose(pipe) == 0;
  return measured;
}

struct Case {
  int width, height;
  int smallestSquare;  // the face square the photo gives at this size must be at least this large
};

class FrameMemory : public ::testing::TestWithParam<Case> {};

TEST_P(FrameMemory, OneCallRaisesThePeakByAFewMbAtMost) {
  const Case c = GetParam();
  const Measured measured = measure(c.width, c.height);
  ASSERT_TRUE(measured.ran) << measured.text;
  std::printf("%s", measured.text.c_str());
  ASSERT_GE(measured.growthMb, 0.0) << measured.text;
  EXPECT_LT(measured.growthMb, kBoundMb) << measured.text;
  EXPECT_GE(measured.squareSide, c.smallestSquare) << measured.text;
}

INSTANTIATE_TEST_SUITE_P(ExtremeAspectRatios, FrameMemory,
                         ::testing::Values(Case{40000, 100, 5000}, Case{100, 40000, 5000}, Case{2, 20000, 0},
                                           Case{20000, 2, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
