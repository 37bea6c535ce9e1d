// The diagnostic lines against printf itself: every number as "%f" writes it, and the lines of a
// frame as the printf calls wrote them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "diagnostic_lines.h"
#include "fixed_decimal.h"
#include "loaded_library.h"

namespace {

std::string printfFixed(float value) {
  char text[128];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

std::string ourFixed(float value) {
  char text[fl::kFixedDecimalMaxLength + 1];
  const char* end = fl::appendFixed(value, text);
  return std::string(text, static_cast<size_t>(end - text));
}

float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FixedDecimal, AwkwardFloatsAsPrintfWritesThem) {
  const float awkward[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f,
      1.0f / 128, -1.0f / 128, 3.0f / 128, 5.0f / 128,  // exactly halfway at the sixth decimal: to even
      0.0000005f, -0.0000005f, 0.0000015f, 0.0000025f, 1e-7f, -1e-7f,  // negative ones print -0.000000
      0.9999995f, 0.99999994f, 9.9999995f, 999999.9999f, 1048575.9999f,  // carry into the integer part
      16777216.0f, 16777217.0f, 1e20f, -1e20f, 3.4e38f, FLT_MAX, -FLT_MAX, 1e10f, 4294967296.0f,
      18446744073709551616.0f, 123.456f, -87.654321f, 192.0f, 639.99994f,
      FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_EPSILON,
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      fromBits(0x7f800001u), fromBits(0xffc00001u),  // signalling and payload NaNs
  };
  for (const float value : awkward) EXPECT_EQ(ourFixed(value), printfFixed(value)) << std::hexfloat << value;
}

// Every exponent, both signs, with random mantissas, and the mantissas whose last bits sit around
// half a millionth (where the rounding decides).
TEST(FixedDecimal, EveryExponentAsPrintfWritesIt) {
  std::mt19937 random(11);
  for (uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (uint32_t sign = 0; sign < 2; ++sign) {
      for (int k = 0; k < 400; ++k) {
        const uint32_t mantissa = k < 8 ? uint32_t(k) : k < 16 ? 0x7fffffu - uint32_t(k - 8) : random() & 0x7fffffu;
        const float value = fromBits(sign << 31 | exponent << 23 | mantissa);
        ASSERT_EQ(ourFixed(value), printfFixed(value)) << std::hexfloat << value;
      }
    }
  }
  // Values of points: a few thousand pixels with every fraction of a 2^-k grid.
  for (int k = 0; k < 200000; ++k) {
    const float value = std::ldexp(static_cast<float>(random() & 0xffffff), -static_cast<int>(random() % 30)) *
                        ((random() & 1) ? -1.0f : 1.0f);
    ASSERT_EQ(ourFixed(value), printfFixed(value)) << std::hexfloat << value;
  }
}

// The whole frame's lines, with awkward values among the points, equal the printf calls' output.
TEST(DiagnosticLines, OneWriteEqualsThePrintfCalls) {
  std::vector<fl::Point3> points(fl::kLandmarkCount);
  std::mt19937 random(3);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i] = {std::ldexp(float(random() & 0xffffff), -14) - 500.0f, float(i) / 7.0f,
                 i % 5 == 0 ? -0.0f : fromBits(random())};
  }
  const fl::FaceRect square{-2147483647 - 1, 17, 2147483647, -5, 0.5f};
  std::string expected;
  char line[512];
  std::snprintf(line, sizeof line, "faceRect is (%d, %d, %d, %d)\n", square.x, square.y, square.width, square.height);
  expected += line;
  for (const fl::Point3& p : points) {
    std::snprintf(line, sizeof line, "%f\t%f\t%f\n", double(p.x), double(p.y), double(p.z));
    expected += line;
  }
  fl::DiagnosticLines lines;
  const std::string printed = fltest::captureStdout([&] {
    lines.addFaceSquare(square);
    lines.addPoints(points.data(), fl::kLandmarkCount);
    lines.write();
    lines.write();  // nothing left: nothing more
  });
  EXPECT_EQ(printed, expected);
}

}  // namespace
