// The face-mesh network on one thread: latency of run(), load time and allocations inside run,
// against OpenCV 4.6 DNN running the detector network in the same process, in interleaved blocks.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if FL_WITH_XNNPACK
#include <xnnpack.h>
#endif

#include "held_hosts.h"
#include "bench_support.h"
#include "depthwise_direct.h"
#include "embedded_models.h"
#include "interpreter.h"
#include "kernel_isa.h"
#include "level_comparison.h"
#include "opencv_inputs.h"
#include "peak_flops.h"
#include "model_runner.h"
#include "opencv_reference.h"
#include "session.h"

namespace {

using flbench::BenchOptions;
using flbench::BenchReport;
using flbench::median;
using flbench::minimum;
using flbench::nowMs;

cv::Mat faceCrop(const BenchOptions& options) {
  const cv::Mat photo = cv::imread(options.facesDir + "/Tom_Cruise_avp_2014_4.jpg", cv::IMREAD_COLOR);
  if (photo.empty()) return photo;
  // Roughly 1.2 times the face box; any face-like content will do for timing.
  const int side = std::min(photo.cols, photo.rows) * 3 / 4;
  cv::Mat crop;
  cv::resize(photo(cv::Rect((photo.cols - side) / 2, (photo.rows - side) / 4, side, side)), crop, cv::Size(192, 192));
  return crop;
}

bool loadFacemeshInput(const BenchOptions& options, fl::ModelRunner& runner) {
  const cv::Mat crop = faceCrop(options);
  if (crop.empty()) return false;
  fl::setInput(runner, "input_1", crop, {0, 0, 0}, {255, 255, 255}, {1, 192, 192, 3}, fl::TENSORFLOW);
  return true;
}

#if FL_WITH_XNNPACK
struct DepthwiseLayer {
  int size, channels, count;  // input height = width
};

// The network's 3x3 depthwise layers of one stride (stride 1: one pixel of padding all round;
// stride 2: one after), run by XNNPACK and by the direct kernel at each level that has it,
// interleaved. Sums per network run, reported as `figure`_xnnpack_ms and `figure`_direct_ms_<level>.
void depthwiseComparison(const BenchOptions& options, BenchReport& report, const std::vector<DepthwiseLayer>& layers,
                         int stride, const std::string& figure) {
  using Layer = DepthwiseLayer;
  const int before = stride == 1 ? 1 : 0;
  const char* label = stride == 1 ? "depthwise" : "depthwise stride 2";
  std::vector<fl::KernelIsa> levels;
  for (int32_t l = int32_t(fl::detectedKernelIsa()); l > 0; --l)
    if (fl::directDepthwiseAvailable(fl::KernelIsa(l), 16)) levels.push_back(fl::KernelIsa(l));
  if (levels.empty()) {
    std::printf("facemesh: no level of this processor has the direct depthwise kernel; not compared\n");
    return;
  }
  const int runs = options.quick ? 5 : 200;
  double xnnTotal = 0;
  std::vector<double> directTotal(levels.size(), 0.0);
  for (const Layer& l : layers) {
    const size_t n = size_t(l.size) * l.size * l.channels;
    const int out = (l.size + before + 1 - 3) / stride + 1;
    std::vector<float> x(n + 16, 0.5f), y(n + 16), weights(size_t(l.channels) * 9, 0.1f), bias(l.channels, 0.0f);
    xnn_operator_t op = nullptr;
    const float inf = std::numeric_limits<float>::infinity();
    const fl::DepthwiseStride2Shape halving{l.size, l.size, l.channels, out, out, 0, 0, -inf, inf};
    if (xnn_create_convolution2d_nhwc_f32(uint32_t(before), 1, 1, uint32_t(before), 3, 3, uint32_t(stride),
                                          uint32_t(stride), 1, 1, l.channels, 1, 1, l.channels, l.channels,
                                          weights.data(), bias.data(), -inf, inf, 0, &op) != xnn_status_success ||
        xnn_setup_convolution2d_nhwc_f32(op, 1, l.size, l.size, x.data(), y.data(), nullptr) != xnn_status_success) {
      std::printf("facemesh: XNNPACK refused a %dx%dx%d %s layer\n", l.size, l.size, l.channels, label);
      if (op) xnn_delete_operator(op);
      return;
    }
    std::vector<double> xnn;
    std::vector<std::vector<double>> direct(levels.size());
    for (int i = 0; i < runs; ++i) {
      double t0 = nowMs();
      xnn_run_operator(op, nullptr);
      xnn.push_back(nowMs() - t0);
      for (size_t k = 0; k < levels.size(); ++k) {
        t0 = nowMs();
        if (stride == 1)
          fl::directDepthwise3x3(levels[k], x.data(), l.size, l.size, l.channels, weights.data(), bias.data(), -inf,
                                 inf, y.data());
        else
          fl::directDepthwise3x3Stride2(levels[k], x.data(), halving, weights.data(), bias.data(), y.data());
        direct[k].push_back(nowMs() - t0);
      }
    }
    xnn_delete_operator(op);
    std::printf("facemesh: %s %3dx%-3d x%3d: XNNPACK %.4f ms", label, l.size, l.size, l.channels, median(xnn));
    for (size_t k = 0; k < levels.size(); ++k)
      std::printf(", direct %s %.4f ms", fl::kernelIsaName(levels[k]), median(direct[k]));
    std::printf(" (x%d in the network)\n", l.count);
    xnnTotal += l.count * median(xnn);
    for (size_t k = 0; k < levels.size(); ++k) directTotal[k] += l.count * median(direct[k]);
  }
  report.add(figure + "_xnnpack_ms", xnnTotal);
  for (size_t k = 0; k < levels.size(); ++k)
    report.add(figure + "_direct_ms_" + flbench::levelSuffix(levels[k]), directTotal[k]);
}
#endif

// The network with and without the fusions that take in a PReLU (whole residual blocks, ADD + PReLU
// with the shortcut's PAD, first layer + PReLU; the depthwise + 1x1 fusion on in both), fed the
// same input, interleaved in blocks; and where the time of the fused network goes.
void fusionComparison(const BenchOptions& options, const fl::ModelRunner& runner, BenchReport& report) {
  auto fusedModel = fl::Interpreter::createFromBuffer(landmarkModel, landmarkModelSize);
  auto apartModel = fl::Interpreter::createFromBuffer(landmarkModel, landmarkModelSize);
  fl::Fusions apartFusions;
  apartFusions.addPrelu = false;
  apartFusions.imagePrelu = false;
  apartFusions.residualBlocks = false;
  fl::Session* fused = fusedModel ? fusedModel->createSession(1, fl::Fusions::all()) : nullptr;
  fl::Session* apart = apartModel ? apartModel->createSession(1, apartFusions) : nullptr;
  if (!fused || !apart) return;
  const fl::Tensor* input = runner.inputTensors.at("input_1");
  for (fl::Session* s : {fused, apart})
    std::copy(input->data(), input->data() + input->elementCount(), s->inputs().at("input_1")->data());
  const int blocks = options.quick ? 2 : 10, perBlock = options.quick ? 3 : 25;
  std::vector<double> fusedTimes, apartTimes, ratios;
  for (int b = 0; b < blocks; ++b) {
    std::vector<double> f, a;
    for (int i = 0; i < perBlock; ++i) {
      double t0 = nowMs();
      fused->run();
      f.push_back(nowMs() - t0);
      t0 = nowMs();
      apart->run();
      a.push_back(nowMs() - t0);
    }
    ratios.push_back(median(f) / median(a));
    fusedTimes.insert(fusedTimes.end(), f.begin(), f.end());
    apartTimes.insert(apartTimes.end(), a.begin(), a.end());
  }
  std::printf("facemesh: PReLU fusions on %.3f ms, off %.3f ms (medians); on/off per block:", median(fusedTimes),
              median(apartTimes));
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf("\n");
  report.add("facemesh_prelu_fusions_vs_apart", median(ratios));

  // Each step on its own, summed by kind over the runs.
  std::vector<std::pair<double, std::string>> byKind;
  const int runs = options.quick ? 3 : 50;
  std::vector<double> stepTotals(fused->stepCount(), 0.0);
  for (int r = 0; r < runs; ++r)
    for (size_t i = 0; i < fused->stepCount(); ++i) {
      const double t0 = nowMs();
      fused->runStep(i);
      stepTotals[i] += nowMs() - t0;
    }
  for (size_t i = 0; i < fused->stepCount(); ++i) {
    const std::string text = fused->describeStep(i);
    const std::string kind = text.substr(0, text.find(' '));
    auto found = std::find_if(byKind.begin(), byKind.end(), [&](const auto& e) { return e.second == kind; });
    if (found == byKind.end()) byKind.push_back({stepTotals[i] / runs, kind});
    else found->first += stepTotals[i] / runs;
  }
  std::sort(byKind.rbegin(), byKind.rend());
  std::printf("facemesh: time by step kind (%s kernels):", fl::kernelIsaName(fused->kernelIsa()));
  for (const auto& [ms, kind] : byKind) std::printf(" %s %.3f ms;", kind.c_str(), ms);
  std::printf("\n");
}

void facemeshBench(const BenchOptions& options, BenchReport& report) {
  const cv::Mat crop = faceCrop(options);
  const cv::Mat photo = cv::imread(options.photosDir + "/1.jpg", cv::IMREAD_COLOR);
  if (crop.empty() || photo.empty()) {
    std::printf("facemesh: photos missing in %s / %s\n", options.facesDir.c_str(), options.photosDir.c_str());
    return;
  }
  cv::setNumThreads(1);

  // Load: a fresh runner each time, the embedded buffer as the landmarker hands it over.
  std::vector<double> loads;
  for (int i = 0; i < (options.quick ? 2 : 7); ++i) {
    fl::ModelRunner runner;
    const double t0 = nowMs();
    const bool ok = runner.load(landmarkModel, landmarkModelSize, 0, 1, -1);
    loads.push_back(nowMs() - t0);
    if (!ok) {
      std::printf("facemesh: the face-mesh network did not load\n");
      return;
    }
  }

  fl::ModelRunner runner;
  runner.load(landmarkModel, landmarkModelSize, 0, 1, -1);
  loadFacemeshInput(options, runner);
  flbench::OpenCvDetector opencv;
  if (!opencv.ok()) {
    std::printf("facemesh: OpenCV DNN cannot read %s\n", FL_DETECTOR_ONNX_PATH);
    return;
  }
  cv::Mat detectorInput;
  cv::resize(photo, detectorInput, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  opencv.setImage(detectorInput);
  for (int i = 0; i < 5; ++i) {
    runner.run();
    opencv.forwardMs();
  }

  const int blocks = options.quick ? 2 : 10;
  const int perBlock = options.quick ? 3 : 25;
  std::vector<double> ours, theirs, ratios;
  uint64_t allocations = 0;  // the most of any run
  // Both runtimes timed from the run to its outputs copied out (OpenCV's forward() copies them).
  flbench::OutputCopy copyOut(runner.session->outputs());
  for (int b = 0; b < blocks; ++b) {
    std::vector<double> blockOurs, blockTheirs;
    for (int i = 0; i < perBlock; ++i) {
      const uint64_t a0 = flbench::allocationCount();
      const double t0 = nowMs();
      runner.run();
      copyOut();
      const double t1 = nowMs();
      allocations = std::max<uint64_t>(allocations, flbench::allocationCount() - a0);
      blockOurs.push_back(t1 - t0);
    }
    for (int i = 0; i < perBlock; ++i) blockTheirs.push_back(opencv.forwardMs());
    ratios.push_back(median(blockOurs) / median(blockTheirs));
    ours.insert(ours.end(), blockOurs.begin(), blockOurs.end());
    theirs.insert(theirs.end(), blockTheirs.begin(), blockTheirs.end());
  }
  std::printf("facemesh: run median %.3f ms, min %.3f ms over %zu runs; OpenCV DNN detector median %.3f ms, min %.3f ms\n",
              median(ours), minimum(ours), ours.size(), median(theirs), minimum(theirs));
  // The face mesh has no OpenCV figure of its own (OpenCV 4.6 does not read its network): the OpenCV
  // detector time of the same run stands for the machine's speed, so that runs on machines of
  // different speed compare.
  std::printf("facemesh: facemesh_vs_opencv_detector is the face-mesh time over OpenCV DNN's detector time in the "
              "same blocks (a machine-speed yardstick, not the same network); per block:");
  for (double r : ratios) std::printf(" %.3f", r);
  std::printf("\nfacemesh: load median %.2f ms, min %.2f ms\n", median(loads), minimum(loads));
  report.add("facemesh_ms", median(ours));
  report.add("facemesh_min_ms", minimum(ours));
  report.add("facemesh_vs_opencv_detector", median(ratios));
  report.add("facemesh_load_ms", median(loads));
  report.add("facemesh_allocs_per_run", double(allocations));
  auto levelInterpreter = fl::Interpreter::createFromBuffer(landmarkModel, landmarkModelSize);
  const fl::Tensor* input = runner.inputTensors.at("input_1");
  double levelOpenCvMs = 0;
  const std::vector<flbench::LevelTiming> levels =
      flbench::timeSessions(options, *levelInterpreter, "input_1",
                            std::vector<float>(input->data(), input->data() + input->elementCount()),
                            flbench::levelSessions(), &opencv, levelOpenCvMs);
  const double flops = flbench::convolutionFlops(levelInterpreter->model());
  flbench::reportLevels("facemesh", levels, levelOpenCvMs, flops, options.allSteps, report);
  flbench::reportAvx2Host("facemesh", options, levels, flops, report);
  flbench::reportPortableHost("facemesh", options, levels, report);
  fusionComparison(options, runner, report);
#if FL_WITH_XNNPACK
  depthwiseComparison(options, report,
                      {{96, 16, 2}, {48, 32, 2}, {24, 64, 2}, {12, 128, 2}, {6, 128, 2}, {16, 32, 6}, {8, 64, 6},
                       {4, 128, 10}, {2, 128, 10}},
                      1, "facemesh_depthwise");
  // The layers that halve the map and that the direct kernel takes (8 x 8 output pixels and more).
  depthwiseComparison(options, report, {{96, 16, 1}, {48, 32, 1}, {24, 64, 1}, {16, 32, 3}}, 2,
                      "facemesh_depthwise_stride2");
#endif
}

}  // namespace

FL_BENCH_SECTION("facemesh", 35, facemeshBench);
FL_LEVEL_NETWORK("facemesh", landmarkModel, landmarkModelSize, "input_1", loadFacemeshInput);
