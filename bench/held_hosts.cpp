/*
 * Measures a network in a second process of this same program, started with a preload library that
 * makes XNNPACK take the machine for a smaller one, and sets the result beside this process's own
 * timings. On the parent's side a report function goes through heldTimings to runChild, which
 * spawns the child and parses its standard output; on the child's side runHeldChild finds the
 * network by name in the registry, times two sessions and prints them. The two sides share nothing
 * but the command line, the environment and the tagged text lines, so the prints in runHeldChild
 * and the parser in runChild must change together. Registration has to come before either side
 * looks a network up, which static registration objects ensure. Without both preload paths at
 * build time the report functions just print why nothing was measured.
 */
#include "held_hosts.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "interpreter.h"
#include "kernel_isa.h"
#include "model_runner.h"
#include "peak_flops.h"
#include "session.h"

// POSIX leaves this declaration to the program; runChild copies the child's environment from it.
extern char** environ;

namespace flbench {

namespace {

// The map is built on first use, so registrations that run during static initialisation of other
// source files find it ready whatever the order in which those files are initialised.
std::map<std::string, LevelNetwork>& networks() {
  static std::map<std::string, LevelNetwork> all;
  return all;
}

// The child's results as it prints them: one line per session and per step of each session.
struct HeldLevel {
  // Stays 0 when the child's line for this session is missing or unreadable, which heldTimings
  // takes as no result.
  double ms = 0;
  uint64_t outputHash = 0;
  // Grows in step with xnnpackStep; the index in both is the session's step number.
  std::vector<double> stepMs;
  std::vector<bool> xnnpackStep;
};

// What runChild gathers. `held` turns true only when the child's @held line brought a readable
// number, and without it the timings are rejected even if the child exits with 0.
struct ChildResults {
  bool held = false;
  int flagsCleared = 0;
  std::map<std::string, HeldLevel> levels;  // "host" (what the host runs) and "xnnpack" (the yardstick)
};

#if defined(FL_BENCH_XNNPACK_AVX2_PRELOAD) && defined(FL_BENCH_XNNPACK_BASELINE_PRELOAD)
// Needs both preload paths: with one of them missing, neither host is measured.
#define FL_BENCH_HELD_HOSTS 1
// Runs this program as `--held-child host network` with `preloadPath` in front of whatever the
// environment preloads already; lines of the child that are not results are passed on.
bool runChild(const char* host, const char* preloadPath, const char* network, const BenchOptions& options,
              ChildResults& results) {
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  // Our library comes first so that its symbols win over those of libraries preloaded already.
  // With LD_PRELOAD=a.so inherited, the child gets LD_PRELOAD=<preloadPath>:a.so.
  std::string preload = std::string("LD_PRELOAD=") + preloadPath;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited entry is folded into ours and not copied, since two LD_PRELOAD entries would
    // leave it open which one counts; 11 is the length of "LD_PRELOAD=".
    if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) preload += std::string(":") + (*e + 11);
    else environment.emplace_back(*e);
  }
  environment.push_back(preload);
  // These pointers lead into the strings of `environment`, so they are taken after its last
  // push_back, which could move the strings, and the vector must live until the spawn. The same
  // holds for `arguments` and argv.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {self, "--held-child", host, network};
  if (options.quick) arguments.emplace_back("--quick");
  if (options.allSteps) arguments.emplace_back("--all-steps");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, after which both original
  // descriptors are surplus there. Its standard error stays shared with this process.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  pid_t child = 0;
  // Puts out this process's buffered lines before the child can write to the shared standard
  // error.
  std::fflush(stdout);
  const int spawned = posix_spawn(&child, self, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process kept the write end open, the reading loop below would never see the end of
  // the output.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return false;
  }
  // The output is read to its end before waitpid: a child that fills the pipe blocks until someone
  // reads, so waiting first could hang both.
  FILE* output = fdopen(pipeEnds[0], "r");
  char line[1024];
  while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
    std::istringstream in(line);
    std::string tag, session;
    in >> tag;
    if (tag == "@held") {
      in >> results.flagsCleared;
      results.held = !in.fail();
    } else if (tag == "@level") {
      // The hash travels as 16 hexadecimal digits and is read as text, then converted with base
      // 16: "00000000000000ff" gives 255.
      std::string hash;
      in >> session;
      HeldLevel& level = results.levels[session];
      in >> level.ms >> hash;
      level.outputHash = std::strtoull(hash.c_str(), nullptr, 16);
    } else if (tag == "@step") {
      size_t index = 0;
      double ms = 0;
      int xnnpack = 0;
      in >> session >> index >> ms >> xnnpack;
      HeldLevel& level = results.levels[session];
      // Steps must arrive as 0, 1, 2 and so on. If step 2 is lost, step 3 meets a size of 2 and is
      // dropped, as are those after it; the shorter list then makes reportXnnpackSteps decline the
      // comparison.
      if (in.fail() || index != level.stepMs.size()) continue;
      level.stepMs.push_back(ms);
      level.xnnpackStep.push_back(xnnpack != 0);
    } else {
      std::printf("%s: child: %s", network, line);
    }
  }
  if (output != nullptr) std::fclose(output);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal, a non-zero exit status and a missing @held line all count as
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && results.held;
}

// This process's session at `isa` beside XNNPACK.
const LevelTiming* findLevel(const std::vector<LevelTiming>& levels, fl::KernelIsa isa) {
  // With NONE as the level this finds the XNNPACK-only session. The pointer leads into `levels`
  // and lasts as long as that vector.
  for (const LevelTiming& level : levels)
    if (level.isa == isa && level.xnnpack) return &level;
  return nullptr;
}

// XNNPACK's steps at the AVX2 level, this process's run against the held one.
void reportXnnpackSteps(const char* network, const LevelTiming& unheld, const HeldLevel& held, bool allSteps,
                        BenchReport& report) {
  // Step s is compared with step s, which means something only if both sessions have the same
  // number of steps and give the same ones to XNNPACK.
  if (held.stepMs.size() != unheld.stepMs.size() || held.xnnpackStep != unheld.xnnpackStep) {
    std::printf("%s: the held AVX2 session's steps differ from this process's; steps not compared\n", network);
    return;
  }
  std::vector<std::pair<double, size_t>> steps;
  double heldSum = 0, unheldSum = 0;
  for (size_t s = 0; s < held.stepMs.size(); ++s) {
    // Steps on the hand kernels are left out, so the ratio shows only what the hold costs XNNPACK.
    if (!held.xnnpackStep[s]) continue;
    steps.emplace_back(held.stepMs[s], s);
    heldSum += held.stepMs[s];
    unheldSum += unheld.stepMs[s];
  }
  if (steps.empty() || unheldSum <= 0) return;
  std::printf("%s: kernels AVX2: XNNPACK runs %zu steps, %.3f ms held to AVX2 against %.3f ms in this process "
              "(%.2f times)\n",
              network, steps.size(), heldSum, unheldSum, heldSum / unheldSum);
  report.add(std::string(network) + "_avx2_host_xnnpack_steps_vs_avx2", heldSum / unheldSum);
  // All steps are listed in network order. Otherwise sorting through reverse iterators puts the
  // largest held time first: (0.2, 4) and (0.9, 1) come out as step 1, then step 4.
  if (allSteps) std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  else std::sort(steps.rbegin(), steps.rend());
  for (size_t i = 0; i < (allSteps ? steps.size() : std::min<size_t>(6, steps.size())); ++i) {
    const size_t s = steps[i].second;
    std::printf("%s: kernels AVX2: XNNPACK step %3zu %-32s held %.4f ms, in this process %.4f ms (%.2f times)\n",
                network, s, unheld.session->describeStep(s).c_str(), held.stepMs[s], unheld.stepMs[s],
                unheld.stepMs[s] > 0 ? held.stepMs[s] / unheld.stepMs[s] : 0.0);
  }
}

// Runs the child for `host` and finds its two timings: what the host runs and the XNNPACK-only
// yardstick held the same way. Says why in one line and returns false where either is missing.
bool heldTimings(const char* host, const char* hostName, const char* preloadPath, const char* network,
                 const BenchOptions& options, ChildResults& results, const HeldLevel*& hosted,
                 const HeldLevel*& xnnpack) {
  if (!runChild(host, preloadPath, network, options, results)) {
    std::printf("%s: %s host not measured: the child process with XNNPACK held to %s failed\n", network, hostName,
                std::string(host) == "portable" ? "the baseline" : hostName);
    return false;
  }
  // Looked up with find, since operator[] would create an empty entry for a session the child
  // never reported.
  const auto hostLevel = results.levels.find("host");
  const auto xnnpackLevel = results.levels.find("xnnpack");
  if (hostLevel == results.levels.end() || xnnpackLevel == results.levels.end() || hostLevel->second.ms <= 0 ||
      xnnpackLevel->second.ms <= 0) {
    std::printf("%s: %s host not measured: the child reported no %s or XNNPACK-only time\n", network, hostName,
                hostName);
    return false;
  }
  // Both pointers lead into `results`, so the caller must keep it alive and unchanged while using
  // them.
  hosted = &hostLevel->second;
  xnnpack = &xnnpackLevel->second;
  return true;
}
#endif

}  // namespace

LevelNetworkRegistration::LevelNetworkRegistration(const char* name, const LevelNetwork& network) {
  // A second registration under the same name replaces the first.
  networks()[name] = network;
}

void reportAvx2Host(const char* network, const BenchOptions& options, const std::vector<LevelTiming>& levels,
                    double flops, BenchReport& report) {
#ifndef FL_BENCH_HELD_HOSTS
  (void)options, (void)levels, (void)flops, (void)report;
  std::printf("%s: AVX2 host not measured: this build has no preload that holds XNNPACK to AVX2\n", network);
#else
  // Checked before the child is started, because the AVX2 session and the peak measurement both
  // need these instructions. The comparison relies on KernelIsa being ordered from lesser to
  // greater.
  if (fl::detectedKernelIsa() < fl::KernelIsa::AVX2) {
    std::printf("%s: AVX2 host not measured: this process's kernel level is below AVX2\n", network);
    return;
  }
  ChildResults results;
  const HeldLevel *hosted = nullptr, *held = nullptr;
  if (!heldTimings("avx2", "AVX2", FL_BENCH_XNNPACK_AVX2_PRELOAD, network, options, results, hosted, held)) return;
  const HeldLevel& host = *hosted;
  const HeldLevel& xnnpack = *held;
  const double peak = peakFlopsAvx2();
  bool peakReported = false;
  // The peak belongs to the processor and not to a network, so it is added only if no earlier call
  // has put it in the report.
  for (const auto& figure : report.figures()) peakReported = peakReported || figure.first == "peak_gflops_avx2";
  if (!peakReported) report.add("peak_gflops_avx2", peak * 1e-9);
  // Operations per second over the peak: 1e9 operations in 10 ms are 1e11 per second, which is 0.5
  // of a peak of 2e11.
  const double hostFraction = flops / (host.ms * 1e-3) / peak, xnnpackFraction = flops / (xnnpack.ms * 1e-3) / peak;
  std::printf("%s: AVX2 host (a child process: XNNPACK held to AVX2, %d AVX-512 flags of cpuinfo cleared; hand "
              "kernels capped at AVX2): %.3f ms, XNNPACK alone held the same way %.3f ms, ratio %.3f; of the core's "
              "AVX2 peak %.1f GFLOP/s %.2f and %.2f\n",
              network, results.flagsCleared, host.ms, xnnpack.ms, host.ms / xnnpack.ms, peak * 1e-9, hostFraction,
              xnnpackFraction);
  const std::string prefix = network;
  report.add(prefix + "_ms_avx2_host", host.ms);
  report.add(prefix + "_ms_xnnpack_avx2", xnnpack.ms);
  report.add(prefix + "_avx2_host_vs_xnnpack_avx2", host.ms / xnnpack.ms);
  report.add(prefix + "_peak_fraction_avx2_host", hostFraction);
  report.add(prefix + "_peak_fraction_xnnpack_avx2", xnnpackFraction);
  const LevelTiming* avx2 = findLevel(levels, fl::KernelIsa::AVX2);
  const LevelTiming* xnnpackOnly = findLevel(levels, fl::KernelIsa::NONE);
  // The host figures above stand on their own; what follows needs both unheld twins from this
  // process.
  if (avx2 == nullptr || xnnpackOnly == nullptr) return;
  report.add(prefix + "_avx2_host_vs_avx2", host.ms / avx2->ms);
  // Each held session is compared with its own twin, the host's with AVX2 and the yardstick's with
  // XNNPACK-only, because different kernels may round differently.
  const bool identical = host.outputHash == avx2->outputHash && xnnpack.outputHash == xnnpackOnly->outputHash;
  std::printf("%s: AVX2 host: outputs %s of this process's AVX2 and XNNPACK-only sessions\n", network,
              identical ? "bit for bit those" : "differ from those");
  report.add(prefix + "_avx2_host_outputs_identical", identical ? 1.0 : 0.0);
  reportXnnpackSteps(network, *avx2, host, options.allSteps, report);
#endif
}

void reportPortableHost(const char* network, const BenchOptions& options, const std::vector<LevelTiming>& levels,
                        BenchReport& report) {
#ifndef FL_BENCH_HELD_HOSTS
  (void)options, (void)levels, (void)report;
#if FL_WITH_XNNPACK
  std::printf("%s: portable host not measured: this build has no preload that holds XNNPACK to the baseline\n",
              network);
#else
  std::printf("%s: portable host: this build has no XNNPACK, its portable level is %s_ms_portable\n", network,
              network);
#endif
#else
  ChildResults results;
  const HeldLevel *hosted = nullptr, *held = nullptr;
  if (!heldTimings("portable", "portable", FL_BENCH_XNNPACK_BASELINE_PRELOAD, network, options, results, hosted,
                   held))
    return;
  const HeldLevel& host = *hosted;
  const HeldLevel& xnnpack = *held;
  std::printf("%s: portable host (a child process: XNNPACK held to the baseline, %d flags of cpuinfo cleared; our "
              "own kernels at the portable level): %.3f ms, XNNPACK alone held the same way %.3f ms, ratio %.3f\n",
              network, results.flagsCleared, host.ms, xnnpack.ms, host.ms / xnnpack.ms);
  const std::string prefix = network;
  report.add(prefix + "_ms_portable_host", host.ms);
  report.add(prefix + "_ms_xnnpack_portable", xnnpack.ms);
  report.add(prefix + "_portable_host_vs_xnnpack_portable", host.ms / xnnpack.ms);
  // Only the yardstick has a twin here: the portable host's own session runs without XNNPACK, and
  // findLevel returns only sessions beside it.
  const LevelTiming* xnnpackOnly = findLevel(levels, fl::KernelIsa::NONE);
  if (xnnpackOnly != nullptr && xnnpackOnly->xnnpack && xnnpackOnly->ms > 0)
    report.add(prefix + "_portable_host_xnnpack_vs_xnnpack_only", xnnpack.ms / xnnpackOnly->ms);
#endif
}

int runHeldChild(const BenchOptions& options, const std::string& host, const std::string& network) {
  using State = int (*)(int*);
  // The symbol is found only when the preload library is loaded in this process, so a null result
  // means the hold cannot be in force.
  const State state = reinterpret_cast<State>(dlsym(RTLD_DEFAULT, "fl_xnnpack_held_preload_state"));
  if (state == nullptr) {
    std::printf("the preload that holds XNNPACK to a smaller processor is not in this process\n");
    return 1;
  }
  const bool portable = host == "portable";
  if (!portable && host != "avx2") {
    std::printf("no host %s to hold XNNPACK to\n", host.c_str());
    return 1;
  }
  // The end test comes first in the condition below, so an unknown name never reaches the model.
  // The runner serves only to fill the input; the timed sessions come from a separate interpreter.
  const auto found = networks().find(network);
  fl::ModelRunner runner;
  if (found == networks().end() || !runner.load(found->second.model, found->second.modelSize, 0, 1, -1) ||
      !found->second.setInput(options, runner)) {
    std::printf("no network %s to time\n", network.c_str());
    return 1;
  }
  // Points into `runner`, which must live until the values are copied for timeSessions.
  const fl::Tensor* input = runner.inputTensors.at(found->second.inputName);
  auto interpreter = fl::Interpreter::createFromBuffer(found->second.model, found->second.modelSize);
  if (!interpreter) {
    std::printf("the %s network does not load\n", network.c_str());
    return 1;
  }
  // What the host runs, then the XNNPACK-only session held the same way.
  const std::vector<SessionChoice> sessions =
      portable ? std::vector<SessionChoice>{{fl::KernelIsa::NONE, false}, {fl::KernelIsa::NONE, true}}
               : std::vector<SessionChoice>{{fl::KernelIsa::AVX2, true}, {fl::KernelIsa::NONE, true}};
  double unused = 0;
  const std::vector<LevelTiming> levels =
      timeSessions(options, *interpreter, found->second.inputName,
                   std::vector<float>(input->data(), input->data() + input->elementCount()), sessions, nullptr, unused);
  int flagsCleared = 0;
  // Asked after the sessions have run, since XNNPACK is initialised only by then. Zero means it
  // did not go through the preload, so the times would be those of the full processor; leaving
  // before any tagged line is printed keeps them from the parent.
  if (state(&flagsCleared) == 0) {
    std::printf("XNNPACK was initialised without the preload's cpuinfo_initialize\n");
    return 1;
  }
  // The names below go by position, so with one session missing the other could be reported under
  // the wrong name.
  if (levels.size() != 2) {
    std::printf("a session of the %s network was not created\n", network.c_str());
    return 1;
  }
  std::printf("@held %d\n", flagsCleared);
  // Same order as `sessions`: the host's first, the yardstick second.
  const char* names[] = {"host", "xnnpack"};
  for (size_t k = 0; k < levels.size(); ++k) {
    const LevelTiming& level = levels[k];
    std::printf("@level %s %.6f %016" PRIx64 "\n", names[k], level.ms, level.outputHash);
    // Printed in ascending order from 0, as the parent's parser requires.
    for (size_t s = 0; s < level.stepMs.size(); ++s)
      std::printf("@step %s %zu %.6f %d\n", names[k], s, level.stepMs[s], int(level.xnnpackStep[s]));
  }
  // The portable host's steps side by side, named by its sessions (the parent has no such sessions).
  if (portable && options.allSteps)
    for (size_t k = 0; k < levels.size(); ++k)
      for (size_t s = 0; s < levels[k].stepMs.size(); ++s)
        std::printf("%s portable host step %3zu %-40s %.4f ms\n", k == 0 ? "own    " : "XNNPACK", s,
                    levels[k].session->describeStep(s).c_str(), levels[k].stepMs[s]);
  // runChild accepts the results only with this status; the untagged step listing reaches the
  // parent's output as lines passed on.
  return 0;
}

}  // namespace flbench
