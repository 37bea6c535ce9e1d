// Frames on engines that cannot run: the call fails and neither the record nor standard output
// sees anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_state.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "loaded_library.h"

namespace {

struct Call {
  const char* name;
  bool normalized;
};

int32_t runFrame(fl::EngineState& state, const Call& call, const cv::Mat& bgra, float* record) {
  return call.normalized ? state.processFrameNormalized(bgra.data, bgra.cols, bgra.rows, record)
                         : state.processFrame(bgra.data, bgra.cols, bgra.rows, record);
}

TEST(EngineFailure, AnEngineWithoutItsNetworkFailsTheFrameUntouched) {
  fl::EngineState state;
  state.initEngines(1);
  ASSERT_TRUE(state.ready);
  const cv::Mat bgra = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  const Call calls[] = {{"pixel path", false}, {"normalised path", true}};
  fl::ModelRunner* runners[] = {&state.detector->runner, &state.landmarker->runner};
  for (fl::ModelRunner* runner : runners) {
    ASSERT_NE(runner->session, nullptr);
    // As if that network had failed to load; restored before the state goes away.
    fl::Session* const session = runner->session;
    runner->session = nullptr;
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + (runner == runners[0] ? ", detector" : ", landmarker"));
      const std::vector<float> pattern = fltest::patternedRecord();
      std::vector<float> record = pattern;
      int32_t result = 0;
      const std::string output = fltest::captureStdout([&] { result = runFrame(state, call, bgra, record.data()); });
      EXPECT_EQ(result, -1);
      EXPECT_EQ(output, "");
      EXPECT_EQ(fltest::changedWords(record, pattern, 0, FL_RECORD_WORDS - 1), std::vector<int>{});
    }
    runner->session = session;
  }
  // With both networks back the same frame goes through.
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  fltest::captureStdout([&] { EXPECT_EQ(runFrame(state, calls[0], bgra, record.data()), 0); });
  EXPECT_GT(record[FL_RECORD_SCORE], 0.5f);
}

TEST(EngineFailure, EnginesNotCreatedFailTheFrame) {
  fl::EngineState state;
  const uint8_t pixels[16] = {};
  std::vector<float> record(FL_RECORD_WORDS, 3.0f);
  const std::string output = fltest::captureStdout([&] {
    EXPECT_EQ(state.processFrame(pixels, 2, 2, record.data()), -1);
    EXPECT_EQ(state.processFrameNormalized(pixels, 2, 2, record.data()), -1);
  });
  EXPECT_EQ(output, "");
  for (const float word : record) ASSERT_EQ(word, 3.0f);
}

// Released engines (the library going away while a host's exit handler still calls in) fail the
// frame instead of reaching freed memory.
TEST(EngineFailure, ReleasedEnginesFailTheFrame) {
  fl::EngineState state;
  state.initEngines(1);
  state.releaseEngines();
  state.releaseEngines();
  EXPECT_EQ(state.detector, nullptr);
  EXPECT_EQ(state.landmarker, nullptr);
  const uint8_t pixels[16] = {};
  std::vector<float> record(FL_RECORD_WORDS, 3.0f);
  EXPECT_EQ(state.processFrame(pixels, 2, 2, record.data()), -1);
  for (const float word : record) ASSERT_EQ(word, 3.0f);
}

}  // namespace
