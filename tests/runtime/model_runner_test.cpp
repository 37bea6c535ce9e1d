// ModelRunner: the conversion of 8-bit images into the network input, and its life cycle on good
// and missing models.
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>

#include "embedded_models.h"
#include "model_runner.h"
#include "opencv_inputs.h"
#include "session.h"
#include "tensor.h"

namespace {

// Feeds synthetic 320 x 240 images to a ModelRunner holding the embedded detector, then checks the
// floats that reach its input tensor, the status of run() and the outputs. The RunnerInput tests
// share a fixture that has already loaded the model, and they go from setInput to the tensor or
// through run() to the outputs. The RunnerLifecycle tests create their own runners and count loads
// and teardowns through ModelRunner's static observer, which the fixture must install first and
// clear afterwards.
constexpr int kWidth = 320, kHeight = 240;
// The shape describes the host layout and must agree with the dimension type passed beside it:
// this one goes with CAFFE, the next with TENSORFLOW. The session's own tensor is NHWC in both
// cases.
const std::vector<int32_t> kNchwShape = {1, 3, kHeight, kWidth};
const std::vector<int32_t> kNhwcShape = {1, kHeight, kWidth, 3};

// Every byte value occurs, differently in each channel.
cv::Mat patternImage() {
  // The casts wrap modulo 256, so at x = 300 the second channel holds 255 - 300 + 256 = 211. A row
  // has 320 pixels and the factor 7 is odd, so even a single row goes through all 256 values in
  // each channel.
  cv::Mat image(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x + y), uint8_t(255 - x), uint8_t(x * 7 + y * 3));
  return image;
}

// GoogleTest builds a new fixture for each test, so no input or refusal carries over from one test
// to the next. A failed load in SetUp is fatal and the test body is then skipped.
class RunnerInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1)); }
  const float* input() { return runner.inputTensors.at("input")->data(); }
  // A snapshot of all 230400 floats, needed because the next setInput writes into the same tensor
  // that input() points to.
  std::vector<float> inputCopy() { return std::vector<float>(input(), input() + kWidth * kHeight * 3); }

  fl::ModelRunner runner;
};

TEST_F(RunnerInput, NormalisesEachChannelWithItsMeanAndNorm) {
  struct Case {
    std::array<float, 3> mean, norm;
  };
  // Only the last case has a different mean and norm per channel, so it is the one that exposes
  // constants applied to the wrong channel.
  const Case cases[] = {{{127, 127, 127}, {128, 128, 128}}, {{0, 0, 0}, {255, 255, 255}}, {{10, 20, 30}, {1, 2, 4}}};
  const cv::Mat image = patternImage();
  for (const Case& c : cases) {
    fl::setInput(runner, "input", image, c.mean, c.norm, kNchwShape, fl::CAFFE);
    const float* in = input();  // session layout: NHWC
    // Steps of 7 rows and 3 columns check 35 x 107 pixels instead of all 76800.
    for (int y = 0; y < kHeight; y += 7)
      for (int x = 0; x < kWidth; x += 3)
        for (int ch = 0; ch < 3; ++ch) {
          // The comparison is exact, so the expected value must multiply by the reciprocal:
          // dividing by 255 can round differently in the last bit. With mean 30 and norm 4, byte
          // 34 gives 4 * 0.25 = 1.
          const float expected = (float(image.at<cv::Vec3b>(y, x)[ch]) - c.mean[ch]) * (1.0f / c.norm[ch]);
          ASSERT_EQ(in[(y * kWidth + x) * 3 + ch], expected) << y << "," << x << "," << ch;
        }
  }
}

TEST_F(RunnerInput, MapsTheByteRangeExactly) {
  struct Case {
    float mean, norm;
    uint8_t byte;
    float expected;
  };
  // With mean 127 and norm 128, byte 0 gives -127 / 128 = -0.9921875 and byte 255 gives 128 / 128
  // = 1, so the range is not quite symmetric.
  const Case cases[] = {{127, 128, 0, -0.9921875f}, {127, 128, 255, 1.0f}, {127, 128, 127, 0.0f},
                        {0, 255, 0, 0.0f}, {0, 255, 255, 1.0f}};
  for (const Case& c : cases) {
    cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar::all(c.byte));
    fl::setInput(runner, "input", image, {c.mean, c.mean, c.mean}, {c.norm, c.norm, c.norm}, kNchwShape, fl::CAFFE);
    EXPECT_NEAR(input()[0], c.expected, 1e-7f) << "byte " << int(c.byte) << " norm " << c.norm;
    // The last float of the tensor, index 230399, shows that the conversion reaches the end of the
    // image.
    EXPECT_NEAR(input()[kWidth * kHeight * 3 - 1], c.expected, 1e-7f);
  }
}

TEST_F(RunnerInput, GivesTheSameSessionInputForEveryHostLayoutAndMatrixKind) {
  const cv::Mat image = patternImage();
  fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  const std::vector<float> fromNchw = inputCopy();
  EXPECT_EQ(runner.dimensionType, fl::CAFFE);

  // Overwrites the tensor with nines first. Otherwise a setInput that did nothing would still
  // leave the expected values there and the comparison below would pass.
  fl::setInput(runner, "input", cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(9)), {0, 0, 0}, {1, 1, 1}, kNhwcShape,
                  fl::TENSORFLOW);
  fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNhwcShape, fl::TENSORFLOW);
  EXPECT_EQ(inputCopy(), fromNchw);
  EXPECT_EQ(runner.dimensionType, fl::TENSORFLOW);

  // A view into a larger image: rows are not contiguous.
  cv::Mat canvas(kHeight + 10, kWidth + 30, CV_8UC3, cv::Scalar::all(77));
  image.copyTo(canvas(cv::Rect(13, 4, kWidth, kHeight)));
  // Rows of the view start 350 * 3 = 1050 bytes apart but hold only 960 bytes of pixels. Code that
  // took the rows as packed would read 90 bytes of canvas, value 77, after the first row.
  const cv::Mat view = canvas(cv::Rect(13, 4, kWidth, kHeight));
  ASSERT_FALSE(view.isContinuous());
  fl::setInput(runner, "input", cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(9)), {0, 0, 0}, {1, 1, 1}, kNhwcShape,
                  fl::TENSORFLOW);
  fl::setInput(runner, "input", view, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  EXPECT_EQ(inputCopy(), fromNchw);
}

// The packed-bytes input takes the values of the image path, refuses what that path refuses, and
// the outputs read in place, into a reused vector or as a copy are the same values.
TEST_F(RunnerInput, PackedBytesAndOutputsInPlaceAgreeWithTheImagePath) {
  const cv::Mat image = patternImage();
  fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  const std::vector<float> fromImage = inputCopy();
  ASSERT_EQ(runner.run(), fl::NO_ERROR);
  const std::vector<float> scores = runner.readOutput("scores");

  fl::setInput(runner, "input", cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(9)), {0, 0, 0}, {1, 1, 1}, kNhwcShape,
                  fl::TENSORFLOW);
  // This overload gets a bare pointer with no row stride, so the pixels must be contiguous, as
  // they are in a Mat that patternImage has just allocated.
  runner.setInput("input", image.data, kWidth, kHeight, {127, 127, 127}, {128, 128, 128});
  EXPECT_EQ(inputCopy(), fromImage);
  ASSERT_EQ(runner.run(), fl::NO_ERROR);
  int64_t count = 0;
  const float* inPlace = runner.outputValues("scores", &count);
  ASSERT_NE(inPlace, nullptr);
  EXPECT_EQ(std::vector<float>(inPlace, inPlace + count), scores);
  // Starts with the wrong size and wrong values, so equality below proves that the vector is both
  // resized and overwritten.
  std::vector<float> reused(3, 1.0f);
  EXPECT_TRUE(runner.readOutput("scores", reused));
  EXPECT_EQ(reused, scores);
  // A failed read also empties the vector, so a caller who ignores the result cannot mistake the
  // earlier scores for new ones.
  EXPECT_FALSE(runner.readOutput("no such output", reused));
  EXPECT_TRUE(reused.empty());
  // count still holds the size of the scores here, so the zero checked next must have been written
  // by this failing call.
  EXPECT_EQ(runner.outputValues("no such output", &count), nullptr);
  EXPECT_EQ(count, 0);

  // Another size, or no pixels: refused, the input left as it was.
  const std::vector<float> before = inputCopy();
  // Mean 0 and norm 1 differ from the values used before, so an image accepted by mistake would
  // change the tensor and fail the comparison with the snapshot.
  runner.setInput("input", image.data, kWidth - 1, kHeight, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(runner.run(), fl::INPUT_REJECTED);
  runner.setInput("input", nullptr, kWidth, kHeight, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(runner.run(), fl::INPUT_REJECTED);
  EXPECT_EQ(inputCopy(), before);
  runner.setInput("input", image.data, kWidth, kHeight, {127, 127, 127}, {128, 128, 128});
  EXPECT_EQ(runner.run(), fl::NO_ERROR);
}

TEST_F(RunnerInput, LeavesTheInputAloneWhenNameImageOrShapeDoNotFit) {
  const cv::Mat image = patternImage();
  fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  const std::vector<float> before = inputCopy();
  struct Case {
    const char* what;
    std::string name;
    cv::Mat image;
    std::vector<int32_t> shape;
  };
  // "scores" is an output of the model, so it is unknown as an input name. The other cases name
  // the right input and spoil either the image or the shape.
  const Case cases[] = {
      {"unknown name", "scores", image, kNchwShape},
      {"image of another size", "input", cv::Mat(kHeight, kWidth - 1, CV_8UC3, cv::Scalar::all(1)), kNchwShape},
      {"shape of another size", "input", image, {1, 3, kHeight, kWidth + 1}},
      {"shape that is not a 4-d image", "input", image, {3, kHeight, kWidth}},
      {"image with four channels", "input", cv::Mat(kHeight, kWidth, CV_8UC4, cv::Scalar::all(1)), kNchwShape},
      {"empty image", "input", cv::Mat(), kNchwShape},
  };
  // The cases run one after another without restoring the input, since each must leave the same
  // snapshot untouched.
  for (const Case& c : cases) {
    fl::setInput(runner, c.name, c.image, {0, 0, 0}, {1, 1, 1}, c.shape, fl::CAFFE);
    EXPECT_EQ(inputCopy(), before) << c.what;
  }
}

// A refused image leaves the previous frame's input in place: running on it would pass stale
// results off as this frame's, so run() refuses until a setInput succeeds.
TEST_F(RunnerInput, RefusesToRunAfterARejectedInputUntilAGoodOne) {
  const cv::Mat image = patternImage();
  struct Case {
    const char* what;
    cv::Mat image;
    std::vector<int32_t> shape;
    int32_t dimensionType;
  };
  // Read as NHWC, the shape {1, 3, 240, 320} would mean 3 rows of 240 pixels with 320 channels,
  // which does not match the image.
  const Case cases[] = {
      {"image of another size", cv::Mat(kHeight + 1, kWidth, CV_8UC3, cv::Scalar::all(1)), kNchwShape, fl::CAFFE},
      {"shape of another size", image, {1, 3, kHeight, kWidth + 1}, fl::CAFFE},
      {"NCHW shape read as NHWC", image, kNchwShape, fl::TENSORFLOW},
      {"image of floats", cv::Mat(kHeight, kWidth, CV_32FC3, cv::Scalar::all(1)), kNchwShape, fl::CAFFE},
      {"grey image", cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar::all(1)), kNchwShape, fl::CAFFE},
      {"empty image", cv::Mat(), kNchwShape, fl::CAFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round begins with a good input and a successful run, so the refusal that follows can
    // only come from this case's image or shape.
    fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
    ASSERT_EQ(runner.run(), fl::NO_ERROR);
    const std::vector<float> scores = runner.readOutput("scores");
    fl::setInput(runner, "input", c.image, {127, 127, 127}, {128, 128, 128}, c.shape, c.dimensionType);
    EXPECT_EQ(runner.run(), fl::INPUT_REJECTED);
    EXPECT_EQ(runner.run(), fl::INPUT_REJECTED) << "a refused run must not clear the refusal";
    // Nothing ran: the outputs are still those of the good input.
    EXPECT_EQ(runner.readOutput("scores"), scores);
    fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
    EXPECT_EQ(runner.run(), fl::NO_ERROR);
  }
  // An unknown name touches no input, so it changes nothing either way.
  fl::setInput(runner, "scores", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  EXPECT_EQ(runner.run(), fl::NO_ERROR);
  // The reverse order: once an input is refused, a good image sent to an unknown name must not
  // lift the refusal.
  fl::setInput(runner, "input", cv::Mat(), {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  fl::setInput(runner, "scores", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
  EXPECT_EQ(runner.run(), fl::INPUT_REJECTED);
  // A new load starts afresh.
  ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1));
  // No setInput comes between the load and this run, so it is load itself that clears the refusal.
  EXPECT_EQ(runner.run(), fl::NO_ERROR);
}

struct Events {
  int loaded = 0, tornDown = 0;
};

// The observer is static and so shared by all runners, and its callbacks reach the counters only
// through the context pointer.
class RunnerLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fl::ModelRunner::observer.loaded = [](const fl::ModelRunner&, void* e) { ++static_cast<Events*>(e)->loaded; };
    fl::ModelRunner::observer.tornDown = [](const fl::ModelRunner&, void* e) { ++static_cast<Events*>(e)->tornDown; };
    fl::ModelRunner::observer.context = &events;
  }
  // Clears the observer before the fixture and its events are destroyed; otherwise a runner in a
  // later test would call back with a dangling pointer.
  void TearDown() override { fl::ModelRunner::observer = {}; }
  Events events;
};

TEST_F(RunnerLifecycle, AnEmptyRunnerDoesNothingAndIsDestroyedWithoutTeardown) {
  {
    // The inner scope destroys the runner before the counters are read, so a teardown reported by
    // the destructor would be counted.
    fl::ModelRunner runner;
    EXPECT_EQ(runner.threadCount, 1);
    EXPECT_EQ(runner.mode, -1);
    fl::setInput(runner, "input", patternImage(), {0, 0, 0}, {1, 1, 1}, kNchwShape, fl::CAFFE);
    EXPECT_EQ(runner.run(), fl::NOT_LOADED);
    EXPECT_TRUE(runner.readOutput("scores").empty());
  }
  EXPECT_EQ(events.loaded, 0);
  EXPECT_EQ(events.tornDown, 0);
}

TEST_F(RunnerLifecycle, TearsDownOnceForEveryLoad) {
  {
    fl::ModelRunner runner;
    ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1));
    EXPECT_EQ(events.loaded, 1);
    EXPECT_TRUE(runner.readOutput("no such output").empty());
    // Loading again releases the first model first.
    ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1));
    EXPECT_EQ(events.loaded, 2);
    EXPECT_EQ(events.tornDown, 1);
    // A rejected buffer leaves the runner empty, and its old model released.
    const unsigned char junk[64] = {'F', 'L', 'M', 'D'};
    // A failed load reports no loaded event but does tear down the old model: loaded stays at 2
    // while tornDown goes from 1 to 2.
    EXPECT_FALSE(runner.load(junk, sizeof junk, 0, 1, -1));
    EXPECT_EQ(events.tornDown, 2);
    EXPECT_EQ(runner.interpreter, nullptr);
    EXPECT_EQ(runner.session, nullptr);
    EXPECT_TRUE(runner.inputTensors.empty());
    EXPECT_EQ(runner.run(), fl::NOT_LOADED);
  }
  EXPECT_EQ(events.loaded, 2);
  // Destroying the runner after the failed load adds nothing, because its last model was already
  // released.
  EXPECT_EQ(events.tornDown, 2);

  { fl::ModelRunner runner; ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, 1, -1)); }
  EXPECT_EQ(events.tornDown, 3);
}

TEST_F(RunnerLifecycle, TakesThreadsFromModeWhenOneIsGiven) {
  struct Case {
    int32_t threadCount, mode, expectedThreads;
  };
  // Mode -1 leaves the choice to threadCount, as in {3, -1} giving 3. Another mode takes over: {4,
  // 1} gives 1 thread and {1, 2} gives 2.
  const Case cases[] = {{1, -1, 1}, {3, -1, 3}, {4, 1, 1}, {1, 2, 2}};
  std::vector<float> reference;
  cv::Mat image = patternImage();
  for (const Case& c : cases) {
    fl::ModelRunner runner;
    ASSERT_TRUE(runner.load(detectorModel, detectorModelSize, 0, c.threadCount, c.mode));
    // Both fields keep the values passed to load; the number of threads that results is visible
    // only in the session.
    EXPECT_EQ(runner.threadCount, c.threadCount);
    EXPECT_EQ(runner.mode, c.mode);
    // Only XNNPACK's steps take threads.
    EXPECT_EQ(runner.session->threadCount(), runner.session->usesXnnpack() ? c.expectedThreads : 1);
    // More threads, same numbers.
    fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, kNchwShape, fl::CAFFE);
    ASSERT_EQ(runner.run(), fl::NO_ERROR);
    std::vector<float> boxes = runner.readOutput("boxes");
    // The first case, with one thread, supplies the reference for the later ones, which may differ
    // from it by rounding only.
    if (reference.empty()) reference = boxes;
    ASSERT_EQ(boxes.size(), reference.size());
    for (size_t i = 0; i < boxes.size(); ++i) ASSERT_NEAR(boxes[i], reference[i], 1e-5f) << i;
  }
}

}  // namespace
