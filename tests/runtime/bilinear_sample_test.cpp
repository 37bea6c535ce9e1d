// The bilinear sampling kernel at every level that has it against the plain sampling it stands in
// for (whose reading positions the face-mesh transform tests pin down), on buffers against an
// unreadable page: in the map, across its edges, exactly on its last row and column, turned, and
// wholly outside.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bilinear_sample.h"
#include "guarded_buffer.h"
#include "kernel_levels.h"
#include "landmark_transforms.h"

namespace {

using fltest::GuardedBuffer;
using Guard = GuardedBuffer::Guard;

struct Case {
  const char* name;
  float a, b, tx, c, d, ty;  // x = a u + b v + tx, y = c u + d v + ty (patch pixels to map pixels)
  int outHeight, outWidth;
};

// On a 9 x 11 map: the face mesh's kind of patch (scaled, turned), copies that end exactly on the
// last row and column or just past it, and a patch that misses the map.
const Case kCases[] = {
    {"identity", 1, 0, 0, 0, 1, 0, 9, 11},
    {"last row and column exactly", 1, 0, 2, 0, 1, 1, 8, 9},
    {"half a pixel past the edge", 1, 0, 0.5f, 0, 1, 0.5f, 9, 11},
    {"before the edge", 1, 0, -1.5f, 0, 1, -0.25f, 9, 11},
    {"turned and scaled", 0.42f, -0.21f, 4.3f, 0.23f, 0.39f, 1.7f, 16, 16},
    {"quarter turn", 0, -1, 11, 1, 0, 0, 11, 9},
    {"outside", 1, 0, 50, 0, 1, -50, 4, 4},
};

TEST(BilinearSample, MatchesThePlainSamplingAtEveryLevel) {
  constexpr int kHeight = 9, kWidth = 11;
  bool ran = false;
  for (fl::KernelIsa isa : fltest::supportedLevels()) {
    SCOPED_TRACE(fltest::levelName(isa));
    if (!fl::bilinearSampleSupported(isa, 16)) continue;
    ran = true;
    for (int channels : {16, 32}) {
      std::mt19937 random{uint32_t(channels)};
      std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
      std::vector<float> map(size_t(kHeight) * kWidth * channels);
      for (float& v : map) v = dist(random);
      for (const Case& k : kCases) {
        const std::string what = std::string(k.name) + ", " + std::to_string(channels) + " channels";
        const std::vector<float> matrix = {k.a, k.b, 0, k.tx, k.c, k.d, 0, k.ty, 0, 0, 1, 0, 0, 0, 0, 1};
        std::vector<float> expected(size_t(k.outHeight) * k.outWidth * channels);
        fl::transformTensorBilinear(map.data(), kHeight, kWidth, channels, matrix.data(), k.outHeight, k.outWidth,
                                    expected.data());
        for (Guard guard : {Guard::AFTER, Guard::BEFORE}) {
          GuardedBuffer in(map, guard), m(matrix, guard), out(std::vector<float>(expected.size(), -7.0f), guard);
          fl::runBilinearSample(isa, in.data(), kHeight, kWidth, channels, m.data(), k.outHeight, k.outWidth,
                                out.data());
          const std::vector<float> actual = out.values();
          for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 1e-5f) << what << (guard == Guard::AFTER ? " guard after" : " guard before")
                                                       << " at " << i;
        }
      }
    }
  }
  EXPECT_FALSE(fl::bilinearSampleSupported(fl::KernelIsa::NONE, 24));
  if (!ran) GTEST_SKIP() << "no level of this processor has the kernel";
}

}  // namespace
