/*
 * Checks how a host frame of four-byte pixels becomes the three-channel image used for detection:
 * rotated by half a turn, with bytes 2, 1 and 0 as its channels and byte 3 dropped. Synthetic
 * frames of several small sizes go through makeFrameImage, and each output pixel is compared with
 * the source pixel it should come from. A second test alters only byte 3 and expects identical
 * images.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "frame_intake.h"

namespace {

struct FrameSize {
  int32_t width;
  int32_t height;
};

// Every byte distinct within a frame, byte 3 included, so that a wrong pixel or channel shows.
std::vector<uint8_t> distinctPixels(const FrameSize& size) {
  std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * size.height * 4);
  // Neighbouring bytes differ by 7 modulo 256, so the channels of a pixel are distinct: the first
  // pixel holds 3, 10, 17 and 24.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  return pixels;
}

std::ostream& operator<<(std::ostream& out, const FrameSize& size) {
  return out << size.width << "x" << size.height;
}

class FrameIntake : public ::testing::TestWithParam<FrameSize> {};

TEST_P(FrameIntake, TurnsByHalfATurnAndTakesBytesTwoOneZero) {
  const FrameSize size = GetParam();
  const std::vector<uint8_t> pixels = distinctPixels(size);
  const cv::Mat image = fl::makeFrameImage(pixels.data(), size.width, size.height);
  ASSERT_EQ(image.type(), CV_8UC3);
  ASSERT_EQ(image.cols, size.width);
  ASSERT_EQ(image.rows, size.height);
  EXPECT_TRUE(image.isContinuous());
  // The image must own its pixels and not refer to the host's buffer.
  EXPECT_NE(image.data, pixels.data());
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      // Half a turn reverses rows and columns together. In a 3 x 4 frame, output (0, 0) comes from
      // pixel 3 * 3 + 2 = 11, the last one, at byte 44.
      const size_t source = (static_cast<size_t>(size.height - 1 - r) * size.width + (size.width - 1 - c)) * 4;
      const cv::Vec3b pixel = image.at<cv::Vec3b>(r, c);
      EXPECT_EQ(pixel[0], pixels[source + 2]) << r << "," << c;
      EXPECT_EQ(pixel[1], pixels[source + 1]) << r << "," << c;
      EXPECT_EQ(pixel[2], pixels[source + 0]) << r << "," << c;
    }
  }
}

// Single rows and columns and unequal sides expose swapped dimensions, which a square frame could
// hide.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameIntake,
                         ::testing::Values(FrameSize{1, 1}, FrameSize{2, 2}, FrameSize{1, 5}, FrameSize{5, 1},
                                           FrameSize{3, 4}, FrameSize{17, 9}),
                         [](const ::testing::TestParamInfo<FrameSize>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(FrameIntakeBytes, IgnoresByteThree) {
  std::vector<uint8_t> opaque = distinctPixels({6, 4});
  std::vector<uint8_t> varied = opaque;
  // No integer equals 255 minus itself, so this changes byte 3 of every pixel; the first goes from
  // 24 to 231.
  for (size_t i = 3; i < varied.size(); i += 4) varied[i] = static_cast<uint8_t>(255 - varied[i]);
  const cv::Mat a = fl::makeFrameImage(opaque.data(), 6, 4);
  const cv::Mat b = fl::makeFrameImage(varied.data(), 6, 4);
  // The infinity norm is the largest difference of any channel, so zero means the images are
  // identical.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

}  // namespace
