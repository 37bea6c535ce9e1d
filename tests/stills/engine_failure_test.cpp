// Frames on engines that cannot run: the call fails and neither the record nor standard output
// sees anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// A detector run that fails must not hand on the faces of the frame before: after a frame with a
// face, a frame whose detector input is refused fails on both paths, printing and writing nothing.
TEST(EngineFailure, AFailedDetectorRunFailsTheFrameUntouched) {
  fl::EngineState state;
  state.initEngines(1);
  ASSERT_TRUE(state.ready);
  const cv::Mat face = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  const cv::Mat empty(480, 640, CV_8UC4, cv::Scalar::all(90));
  const Call calls[] = {{"pixel path", false}, {"normalised path", true}};
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    std::vector<float> record(FL_RECORD_WORDS, 0.0f);
    fltest::captureStdout([&] { ASSERT_EQ(runFrame(state, call, face, record.data()), 0); });
    ASSERT_GT(record[FL_RECORD_SCORE], 0.5f);  // the detector's outputs now hold a face
    // An input of another size than the network's: the runner refuses it, and the run with it.
    const std::vector<int32_t> kept = state.detector->inputSize;
    state.detector->inputSize = {160, 120};
    const std::vector<float> pattern = fltest::patternedRecord();
    record = pattern;
    int32_t result = 0;
    const std::string output = fltest::captureStdout([&] { result = runFrame(state, call, empty, record.data()); });
    state.detector->inputSize = kept;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(fltest::changedWords(record, pattern, 0, FL_RECORD_WORDS - 1), std::vector<int>{});
  }
}

// A network that runs but breaks its output contract leaves zero points and the score 0, and the
// frame goes on with them: the pixel path puts them at the square's corner, the normalised path
// divides them by a distance of 0.
TEST(EngineFailure, ALandmarkPassWithAMissingOutputGoesOnWithZeros) {
  fl::EngineState state;
  state.initEngines(1);
  ASSERT_TRUE(state.ready);
  const cv::Mat bgra = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  fl::ModelRunner& runner = state.landmarker->runner;
  const auto lips = runner.outputTensors.find("output_lips");
  ASSERT_NE(lips, runner.outputTensors.end());
  const auto kept = *lips;
  runner.outputTensors.erase(lips);

  const std::vector<float> pattern = fltest::patternedRecord();
  std::vector<float> pixel = pattern;
  int32_t result = -7;
  const std::string output = fltest::captureStdout(
      [&] { result = state.processFrame(bgra.data, bgra.cols, bgra.rows, pixel.data()); });
  EXPECT_EQ(result, 0);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(output.c_str(), "faceRect is (%d, %d, %d, %d)\n", &x, &y, &width, &height), 4) << output;
  ASSERT_GT(width, 20);
  std::string expected;
  char line[128];
  std::snprintf(line, sizeof line, "%f\t%f\t%f\n", static_cast<double>(x), static_cast<double>(y), 0.0);
  for (int i = 0; i < FL_POINT_COUNT; ++i) expected += line;
  EXPECT_EQ(output.substr(output.find('\n') + 1), expected);
  EXPECT_EQ(fltest::wordBits(pixel, FL_RECORD_SCORE), 0u);
  EXPECT_EQ(fltest::changedWords(pixel, pattern, 1, FL_RECORD_POINTS - 1), std::vector<int>{});
  for (int w = FL_RECORD_POINTS; w < FL_RECORD_WORDS; w += 3) {
    ASSERT_EQ(pixel[static_cast<size_t>(w)], static_cast<float>(x)) << w;
    ASSERT_EQ(pixel[static_cast<size_t>(w + 1)], static_cast<float>(y)) << w;
    ASSERT_EQ(fltest::wordBits(pixel, w + 2), 0u) << w;
  }

  std::vector<float> normalized = pattern;
  const std::string quiet = fltest::captureStdout(
      [&] { result = state.processFrameNormalized(bgra.data, bgra.cols, bgra.rows, normalized.data()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(fltest::wordBits(normalized, FL_RECORD_SCORE), 0u);
  EXPECT_EQ(fltest::changedWords(normalized, pattern, 1, 7), std::vector<int>{});
  EXPECT_EQ(flRecordInt(normalized.data(), FL_RECORD_FACE_RECT + 0), x);
  EXPECT_EQ(flRecordInt(normalized.data(), FL_RECORD_FACE_RECT + 1), y);
  EXPECT_EQ(flRecordInt(normalized.data(), FL_RECORD_FACE_RECT + 2), width);
  EXPECT_EQ(flRecordInt(normalized.data(), FL_RECORD_FACE_RECT + 3), height);
  for (int w = FL_RECORD_POINTS; w < FL_RECORD_WORDS; ++w) ASSERT_TRUE(std::isnan(normalized[static_cast<size_t>(w)])) << w;

  runner.outputTensors.insert(kept);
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
