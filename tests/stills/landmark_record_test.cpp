#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "engine_state.h"
#include "facelandmarks.h"

namespace {

struct Block {
  int32_t word;
  int32_t count;
};

// Points and groups with values that name their block and element, written into a record whose
// other words hold a marker: each block must land at the header's offset and nothing else change.
TEST(LandmarkRecord, AssemblesPointsAndGroupsAtTheHeaderOffsets) {
  const Block blocks[] = {{FL_RECORD_POINTS, FL_POINT_COUNT},
                          {FL_RECORD_CONTOUR, FL_CONTOUR_COUNT},
                          {FL_RECORD_LEFT_BROW, FL_LEFT_BROW_COUNT},
                          {FL_RECORD_RIGHT_BROW, FL_RIGHT_BROW_COUNT},
                          {FL_RECORD_LEFT_EYE, FL_LEFT_EYE_COUNT},
                          {FL_RECORD_RIGHT_EYE, FL_RIGHT_EYE_COUNT},
                          {FL_RECORD_LEFT_EYE_AREA, FL_LEFT_EYE_AREA_COUNT},
                          {FL_RECORD_RIGHT_EYE_AREA, FL_RIGHT_EYE_AREA_COUNT},
                          {FL_RECORD_NOSE, FL_NOSE_COUNT},
                          {FL_RECORD_LIPS, FL_LIPS_COUNT}};
  std::vector<std::vector<fl::Point3>> data;
  for (size_t b = 0; b < std::size(blocks); ++b) {
    std::vector<fl::Point3> points(static_cast<size_t>(blocks[b].count));
    for (size_t j = 0; j < points.size(); ++j) {
      const float base = static_cast<float>(b * 10000 + j * 3);
      points[j] = {base, base + 1, base + 2};
    }
    data.push_back(points);
  }
  // One word past the record shows an overrun.
  std::vector<float> record(FL_RECORD_WORDS + 1, -7.5f);
  const fl::EngineState state;
  state.assembleRecord(record.data(), data[0].data(), data[1].data(), data[2].data(), data[3].data(),
                       data[4].data(), data[5].data(), data[6].data(), data[7].data(), data[8].data(),
                       data[9].data());
  for (int w = 0; w < FL_RECORD_POINTS; ++w) EXPECT_EQ(record[w], -7.5f) << w;
  EXPECT_EQ(record[FL_RECORD_WORDS], -7.5f);
  for (size_t b = 0; b < std::size(blocks); ++b) {
    for (int j = 0; j < blocks[b].count * 3; ++j) {
      ASSERT_EQ(record[blocks[b].word + j], static_cast<float>(b * 10000 + j)) << "block " << b << " word " << j;
    }
  }
}

}  // namespace
