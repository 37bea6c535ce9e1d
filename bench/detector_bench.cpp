// The detector network on one thread: our runtime against OpenCV DNN on the same ONNX, interleaved
// in blocks (the machine is shared and noisy; ratios within a block are what count), plus model
// load time and heap allocations inside run().
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "held_hosts.h"
#include "bench_support.h"
#include "embedded_models.h"
#include "interpreter.h"
#include "level_comparison.h"
#include "opencv_inputs.h"
#include "peak_flops.h"
#include "model_runner.h"
#include "opencv_reference.h"
#include "session.h"

namespace {

using namespace flbench;

// The network's input: a real photo at the network's size (empty if the photo is missing).
cv::Mat detectorImage(const BenchOptions& options) {
  const cv::Mat photo = cv::imread(options.photosDir + "/1.jpg");
  cv::Mat image;
  if (!photo.empty()) cv::resize(photo, image, cv::Size(320, 240));
  return image;
}

bool loadDetectorInput(const BenchOptions& options, fl::ModelRunner& runner) {
  const cv::Mat image = detectorImage(options);
  if (image.empty()) return false;
  fl::setInput(runner, "input", image, {127, 127, 127}, {128, 128, 128}, {1, 3, 240, 320}, fl::CAFFE);
  return true;
}

void detectorBench(const BenchOptions& options, BenchReport& report) {
  const cv::Mat image = detectorImage(options);
  if (image.empty()) {
    std::printf("detector: no photo in %s\n", options.photosDir.c_str());
    return;
  }

  // Load time: the first load also initialises XNNPACK; each load is timed on its own.
  std::vector<double> loads;
  for (int i = 0; i < (options.quick ? 3 : 11); ++i) {
    fl::ModelRunner runner;
    const double start = nowMs();
    const bool loaded = runner.load(detectorModel, detectorModelSize, 0, 1, -1);
    loads.push_back(nowMs() - start);
    if (!loaded) {
      std::printf("detector: the embedded model does not load\n");
      return;
    }
  }

  fl::ModelRunner runner;
  runner.load(detectorModel, detectorModelSize, 0, 1, -1);
  loadDetectorInput(options, runner);
  OpenCvDetector reference;
  if (!reference.ok()) {
    std::printf("detector: OpenCV cannot load %s\n", FL_DETECTOR_ONNX_PATH);
    return;
  }
  reference.setImage(image);
  // The same network without kernel fusion, to show what fusion buys.
  auto plainInterpreter = fl::Interpreter::createFromBuffer(detectorModel, detectorModelSize);
  fl::Session* plain = plainInterpreter->createSession(1, false);
  const fl::Tensor* input = runner.inputTensors.at("input");
  std::copy(input->data(), input->data() + input->elementCount(), plain->inputs().at("input")->data());
  for (int i = 0; i < 10; ++i) {
    runner.run();
    plain->run();
    reference.forwardMs();
  }

  // The most allocations any one run makes (an average would hide a run that allocates now and then).
  const int allocationRuns = options.quick ? 5 : 50;
  uint64_t mostAllocations = 0;
  for (int i = 0; i < allocationRuns; ++i) {
    const uint64_t before = allocationCount();
    runner.run();
    mostAllocations = std::max(mostAllocations, allocationCount() - before);
  }
  const double allocsPerRun = double(mostAllocations);

  // Both runtimes timed from the run to its outputs copied out (OpenCV's forward() copies them).
  OutputCopy copyOurs(runner.session->outputs()), copyPlain(plain->outputs());

  const int blocks = options.quick ? 3 : 10, perBlock = options.quick ? 5 : 25;
  std::vector<double> ours, theirs, ratios, fusionRatios;
  for (int b = 0; b < blocks; ++b) {
    std::vector<double> ourBlock, theirBlock, plainBlock;
    for (int i = 0; i < perBlock; ++i) {
      const double start = nowMs();
      runner.run();
      copyOurs();
      ourBlock.push_back(nowMs() - start);
    }
    for (int i = 0; i < perBlock; ++i) {
      const double start = nowMs();
      plain->run();
      copyPlain();
      plainBlock.push_back(nowMs() - start);
    }
    fusionRatios.push_back(median(ourBlock) / median(plainBlock));
    for (int i = 0; i < perBlock; ++i) theirBlock.push_back(reference.forwardMs());
    ratios.push_back(median(ourBlock) / median(theirBlock));
    ours.insert(ours.end(), ourBlock.begin(), ourBlock.end());
    theirs.insert(theirs.end(), theirBlock.begin(), theirBlock.end());
  }
  std::printf("detector: ours median %.3f min %.3f ms, OpenCV DNN median %.3f min %.3f ms over %zu runs each\n",
              median(ours), minimum(ours), median(theirs), minimum(theirs), ours.size());
  std::printf("detector: per-block ratios");
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf("\ndetector: fused kernels take %.3f of the time of the operators one by one (median of blocks)",
              median(fusionRatios));
  std::printf("\ndetector: load median %.2f ms (first %.2f), activations %.2f MB, at most %.0f allocations in a run\n",
              median(loads), loads.front(), runner.session->activationBytes() / 1048576.0, allocsPerRun);

  // Where the time goes: each step timed on its own, the slowest first.
  const size_t steps = runner.session->stepCount();
  std::vector<std::vector<double>> stepTimes(steps);
  for (int i = 0; i < (options.quick ? 5 : 50); ++i)
    for (size_t k = 0; k < steps; ++k) {
      const double start = nowMs();
      runner.session->runStep(k);
      stepTimes[k].push_back(nowMs() - start);
    }
  std::vector<std::pair<double, size_t>> slowest;
  for (size_t k = 0; k < steps; ++k) slowest.emplace_back(median(stepTimes[k]), k);
  std::sort(slowest.rbegin(), slowest.rend());
  for (size_t i = 0; i < std::min<size_t>(6, slowest.size()); ++i)
    std::printf("detector: step %2zu %-28s %.3f ms\n", slowest[i].second,
                runner.session->describeStep(slowest[i].second).c_str(), slowest[i].first);

  report.add("detector_ms", median(ours));
  report.add("opencv_detector_ms", median(theirs));
  report.add("detector_vs_opencv", median(ratios));
  report.add("detector_load_ms", median(loads));
  report.add("detector_allocs_per_run", allocsPerRun);

  // Every kernel level against XNNPACK alone (and on our own kernels alone), next to OpenCV in the same blocks.
  auto levelInterpreter = fl::Interpreter::createFromBuffer(detectorModel, detectorModelSize);
  double levelOpenCvMs = 0;
  const std::vector<flbench::LevelTiming> levels =
      flbench::timeSessions(options, *levelInterpreter, "input",
                            std::vector<float>(input->data(), input->data() + input->elementCount()),
                            flbench::levelSessions(), &reference, levelOpenCvMs);
  const double flops = flbench::convolutionFlops(levelInterpreter->model());
  flbench::reportLevels("detector", levels, levelOpenCvMs, flops, options.allSteps, report);
  flbench::reportAvx2Host("detector", options, levels, flops, report);
  flbench::reportPortableHost("detector", options, levels, report);
}

}  // namespace

FL_BENCH_SECTION("detector", 10, detectorBench);
FL_LEVEL_NETWORK("detector", detectorModel, detectorModelSize, "input", loadDetectorInput);
