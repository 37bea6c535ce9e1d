/*
 * Builds sessions of one network that differ in kernel level and XNNPACK use, times them against
 * each other and turns the timings into printed lines and report figures. The choices go to
 * timeSessions, which switches two process-wide settings while it creates the sessions, puts them
 * back, and fills one LevelTiming per session; reportLevels then compares these. The naming
 * functions read fl::xnnpackEnabled() at the moment of the call, so that setting must be the same
 * when reporting as when the choices were made. The interpreter has to outlive the results, since
 * reportLevels still asks their sessions for step descriptions.
 */
#include "level_comparison.h"

#include <algorithm>
#include <cstdio>

#include "interpreter.h"
#include "peak_flops.h"
#include "session.h"

namespace flbench {

// The lowest level's name depends on the process's current XNNPACK setting, not on any one
// session; sessionSuffix handles the sessions that differ from it.
const char* levelSuffix(fl::KernelIsa isa) {
  switch (isa) {
    case fl::KernelIsa::AVX512:
      return "avx512";
    case fl::KernelIsa::AVX2:
      return "avx2";
    case fl::KernelIsa::NONE:
      return fl::xnnpackEnabled() ? "xnnpack_only" : "portable";
  }
  // Reached only by a value outside the three enumerators.
  return "unknown";
}

std::vector<fl::KernelIsa> processorLevels() {
  std::vector<fl::KernelIsa> isas;
  // Counts down through the enum's integer values, so the levels must stay consecutive from 0; a
  // gap would put a level without a name in the list.
  for (int32_t l = int32_t(fl::detectedKernelIsa()); l >= 0; --l) isas.push_back(fl::KernelIsa(l));
  return isas;
}

std::vector<SessionChoice> levelSessions() {
  std::vector<SessionChoice> sessions;
  // With AVX2 as the highest level and XNNPACK on, the list is AVX2 and NONE with it, then AVX2
  // and NONE without; with XNNPACK off, only the first loop adds entries, all marked false.
  for (fl::KernelIsa isa : processorLevels()) sessions.push_back({isa, fl::xnnpackEnabled()});
  if (fl::xnnpackEnabled())
    for (fl::KernelIsa isa : processorLevels()) sessions.push_back({isa, false});
  return sessions;
}

std::string sessionSuffix(const LevelTiming& level) {
  if (level.xnnpack || !fl::xnnpackEnabled()) return levelSuffix(level.isa);
  // NONE needs its own word here: levelSuffix would answer "xnnpack_only", because the process has
  // XNNPACK on although this session does not use it.
  return std::string("own_") + (level.isa == fl::KernelIsa::NONE ? "portable" : levelSuffix(level.isa));
}

namespace {

// The session's name in the printed lines: its level's, "own" added for our own kernels alone in a
// process that uses XNNPACK.
std::string sessionName(const LevelTiming& level) {
  return std::string(fl::kernelIsaName(level.isa)) + (level.xnnpack || !fl::xnnpackEnabled() ? "" : " own");
}

// One hash runs on through all outputs, so their order counts, while names and tensor boundaries
// are not mixed in. Elements are taken as floats. Sessions fed the same input can be compared by
// it: a single differing bit almost surely changes the result.
uint64_t outputHash(const fl::Session& session) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the bytes
  for (const auto& [name, tensor] : session.outputs()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(tensor->data());
    for (size_t i = 0; i < size_t(tensor->elementCount()) * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::vector<LevelTiming> timeLevels(const BenchOptions& options, fl::Interpreter& interpreter,
                                    const std::string& inputName, const std::vector<float>& input,
                                    const std::vector<fl::KernelIsa>& isas, OpenCvDetector* opencv,
                                    double& opencvMs) {
  std::vector<SessionChoice> choices;
  for (fl::KernelIsa isa : isas) choices.push_back({isa, fl::xnnpackEnabled()});
  return timeSessions(options, interpreter, inputName, input, choices, opencv, opencvMs);
}

// Creates all sessions first, then measures twice: whole runs in blocks, for ms and vsOpenCv, and
// single steps, for the profile.
std::vector<LevelTiming> timeSessions(const BenchOptions& options, fl::Interpreter& interpreter,
                                      const std::string& inputName, const std::vector<float>& input,
                                      const std::vector<SessionChoice>& choices, OpenCvDetector* opencv,
                                      double& opencvMs) {
  std::vector<LevelTiming> levels;
  // Both settings are process-wide and are restored before anything runs, so the timings rely on a
  // session keeping the level and XNNPACK use it was created with.
  const fl::KernelIsa previous = fl::kernelIsaLimit();
  const bool previousXnnpack = fl::xnnpackEnabled();
  for (const SessionChoice& choice : choices) {
    fl::setKernelIsaLimit(choice.isa);
    fl::setXnnpackEnabled(choice.xnnpack);
    fl::Session* session = interpreter.createSession(1);
    // A choice whose session cannot be created is left out, so the result may be shorter than the
    // choices; match entries by their isa and xnnpack fields, not by index.
    if (session == nullptr) continue;
    std::copy(input.begin(), input.end(), session->inputs().at(inputName)->data());
    // The flag is read back after the request, so it records XNNPACK only where the setting really
    // took effect.
    levels.push_back({choice.isa, 0.0, 0.0, {}, {}, 0, session, choice.xnnpack && fl::xnnpackEnabled()});
  }
  fl::setKernelIsaLimit(previous);
  fl::setXnnpackEnabled(previousXnnpack);
  for (int i = 0; i < 5; ++i) {
    for (LevelTiming& level : levels) level.session->run();
    if (opencv) opencv->forwardMs();
  }
  // Each block: every level, then OpenCV, the same number of runs each.
  const int blocks = options.quick ? 2 : 10, perBlock = options.quick ? 3 : 20;
  std::vector<OutputCopy> copies;
  for (LevelTiming& level : levels) copies.emplace_back(level.session->outputs());
  std::vector<std::vector<double>> times(levels.size()), ratios(levels.size());
  std::vector<double> opencvTimes;
  for (int b = 0; b < blocks; ++b) {
    std::vector<std::vector<double>> block(levels.size());
    for (size_t k = 0; k < levels.size(); ++k)
      for (int i = 0; i < perBlock; ++i) {
        const double t0 = nowMs();
        levels[k].session->run();
        // Copying the outputs is inside the timed span because OpenCV's forwardMs includes its own
        // copy.
        copies[k]();
        block[k].push_back(nowMs() - t0);
      }
    std::vector<double> opencvBlock;
    for (int i = 0; opencv && i < perBlock; ++i) opencvBlock.push_back(opencv->forwardMs());
    for (size_t k = 0; k < levels.size(); ++k) {
      // Dividing medians of the same block cancels slow drift of the machine's speed. A full run
      // gives each session 10 ratios and 10 x 20 = 200 times; a quick one 2 ratios and 6 times.
      if (opencv) ratios[k].push_back(median(block[k]) / median(opencvBlock));
      times[k].insert(times[k].end(), block[k].begin(), block[k].end());
    }
    opencvTimes.insert(opencvTimes.end(), opencvBlock.begin(), opencvBlock.end());
  }
  for (size_t k = 0; k < levels.size(); ++k) {
    levels[k].ms = median(times[k]);
    levels[k].vsOpenCv = median(ratios[k]);
  }
  opencvMs = median(opencvTimes);
  // Per step, the levels interleaved step by step.
  const int runs = options.quick ? 3 : 30;
  for (LevelTiming& level : levels) {
    level.stepMs.assign(level.session->stepCount(), 0.0);
    level.xnnpackStep.assign(level.session->stepCount(), false);
  }
  std::vector<std::vector<std::vector<double>>> stepTimes(levels.size());
  for (size_t k = 0; k < levels.size(); ++k) stepTimes[k].resize(levels[k].session->stepCount());
  for (int r = 0; r < runs; ++r)
    for (size_t k = 0; k < levels.size(); ++k)
      for (size_t s = 0; s < levels[k].session->stepCount(); ++s) {
        // The counter tells who ran the step: if it moved during runStep, XNNPACK had a part in
        // it. Nothing else may run XNNPACK operators meanwhile, or the step would be marked
        // wrongly.
        const uint64_t xnnpackRuns = xnnpackOperatorRuns();
        const double t0 = nowMs();
        // Steps go in network order within a round, so each finds the results of those before it.
        levels[k].session->runStep(s);
        stepTimes[k][s].push_back(nowMs() - t0);
        if (xnnpackOperatorRuns() != xnnpackRuns) levels[k].xnnpackStep[s] = true;
      }
  for (size_t k = 0; k < levels.size(); ++k) {
    for (size_t s = 0; s < stepTimes[k].size(); ++s) levels[k].stepMs[s] = median(stepTimes[k][s]);
    // Taken after the last full round of steps, on the input copied in at creation.
    levels[k].outputHash = outputHash(*levels[k].session);
  }
  return levels;
}

void reportLevels(const char* prefix, const std::vector<LevelTiming>& levels, double opencvMs, double flops,
                  bool allSteps, BenchReport& report) {
  const double peak = peakFlops();
  bool peakReported = false;
  // The report is shared by several calls, one per network, so the peak is added only if no
  // earlier call did.
  for (const auto& figure : report.figures()) peakReported = peakReported || figure.first == "peak_gflops";
  if (!peakReported) report.add("peak_gflops", peak * 1e-9);
  std::printf("%s: %.1f MFLOP of convolutions per run; the core's measured peak %.1f GFLOP/s\n", prefix, flops * 1e-6,
              peak * 1e-9);
  // The sessions of this process's own use of XNNPACK, by level.
  const LevelTiming* xnnpackOnly = nullptr;
  const LevelTiming* avx2 = nullptr;
  for (const LevelTiming& level : levels) {
    // Sessions that depart from the process's setting must not become the baselines, or the last
    // NONE session in the list would replace the XNNPACK one.
    if (level.xnnpack != fl::xnnpackEnabled()) continue;
    if (level.isa == fl::KernelIsa::NONE) xnnpackOnly = &level;
    if (level.isa == fl::KernelIsa::AVX2) avx2 = &level;
  }
  for (const LevelTiming& level : levels) {
    double summed = 0;
    for (double ms : level.stepMs) summed += ms;
    std::printf("%s: kernels %-11s %.3f ms (steps summed %.3f ms, %zu by hand), OpenCV DNN detector %.3f ms in the "
                "same blocks, ratio %.3f",
                prefix, sessionName(level).c_str(), level.ms, summed, level.session->handKernelSteps(), opencvMs,
                level.vsOpenCv);
    if (xnnpackOnly && &level != xnnpackOnly && level.xnnpack)
      std::printf(", %.3f of XNNPACK alone", level.ms / xnnpackOnly->ms);
    // 100 MFLOP in 2 ms is 50 GFLOP/s, or 0.5 of a 100 GFLOP/s peak. The work counts convolutions
    // only but the time covers the whole run, so the other operators lower the fraction.
    const double fraction = flops / (level.ms * 1e-3) / peak;
    std::printf(", %.1f GFLOP/s = %.2f of peak\n", flops / (level.ms * 1e-3) * 1e-9, fraction);
    const std::string suffix = sessionSuffix(level);
    report.add(std::string(prefix) + "_peak_fraction_" + suffix, fraction);
    report.add(std::string(prefix) + "_ms_" + suffix, level.ms);
    report.add(std::string(prefix) + "_" + suffix + "_vs_opencv", level.vsOpenCv);
  }
  report.add("opencv_detector_ms_" + std::string(prefix) + "_levels", opencvMs);
  if (avx2 && xnnpackOnly) report.add(std::string(prefix) + "_avx2_vs_xnnpack_only", avx2->ms / xnnpackOnly->ms);
  // Our own kernels alone against the XNNPACK build's session at each vector level, where the
  // process runs both (below them the portable host compares the two, held to the baseline).
  for (const LevelTiming& own : levels)
    for (const LevelTiming& beside : levels)
      if (!own.xnnpack && beside.xnnpack && own.isa == beside.isa && own.isa != fl::KernelIsa::NONE)
        report.add(std::string(prefix) + "_own_vs_xnnpack_build_" + levelSuffix(own.isa), own.ms / beside.ms);
  // Where each level's time goes: its slowest steps.
  for (const LevelTiming& level : levels) {
    std::vector<std::pair<double, size_t>> slowest;
    for (size_t s = 0; s < level.stepMs.size(); ++s) slowest.emplace_back(level.stepMs[s], s);
    // Sorting through reverse iterators puts the largest time first; equal times list the later
    // step first.
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("%s: kernels %-11s slowest steps:", prefix, sessionName(level).c_str());
    for (size_t i = 0; i < std::min<size_t>(5, slowest.size()); ++i)
      std::printf(" %zu %s %.3f;", slowest[i].second, level.session->describeStep(slowest[i].second).c_str(),
                  slowest[i].first);
    std::printf("\n");
  }
  if (!allSteps) return;
  for (const LevelTiming& level : levels)
    for (size_t s = 0; s < level.stepMs.size(); ++s)
      std::printf("%s: kernels %-11s step %3zu %-40s %.4f ms\n", prefix, sessionName(level).c_str(), s,
                  level.session->describeStep(s).c_str(), level.stepMs[s]);
}

}  // namespace flbench
