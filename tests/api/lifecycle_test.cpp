// Creation and release of the engines, watched through the test copy of the library that reports
// every runner load and teardown.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loaded_library.h"

namespace {

using RunnerEvent = void (*)(int32_t kind, const void* runner, void* context);
using ObserveFunction = void (*)(RunnerEvent, void*);
using EngineRunnersFunction = void (*)(const void**, const void**);
using EngineSettingsFunction = void (*)(float*, float*, int32_t*, int32_t*);

struct Event {
  int32_t kind;  // 0 loaded, 1 torn down
  const void* runner;
};

// Events go to the running test's list; a library that failed to unload may still report at exit.
std::vector<Event>* liveEvents = nullptr;

void recordEvent(int32_t kind, const void* runner, void*) {
  if (liveEvents != nullptr) liveEvents->push_back({kind, runner});
}

struct EventList {
  EventList() { liveEvents = &events; }
  ~EventList() { liveEvents = nullptr; }
  std::vector<Event> events;
};

// Events as text: "load detector", "teardown landmarker", ...
std::vector<std::string> describe(const std::vector<Event>& events, const void* detector, const void* landmarker) {
  std::vector<std::string> text;
  for (const Event& event : events) {
    const char* who = event.runner == detector ? "detector" : event.runner == landmarker ? "landmarker" : "other";
    text.push_back(std::string(event.kind == 0 ? "load " : "teardown ") + who);
  }
  return text;
}

TEST(EngineLifecycle, InitLoadsOnceAndUnloadReleasesEachRunnerOnceDetectorFirst) {
  EventList list;
  const std::vector<Event>& events = list.events;
  fltest::LoadedLibrary library(FL_OBSERVED_LIBRARY_PATH);
  reinterpret_cast<ObserveFunction>(library.symbol("flObserveRunners"))(recordEvent, nullptr);
  const auto engineRunners = reinterpret_cast<EngineRunnersFunction>(library.symbol("flEngineRunners"));
  const void* detector = nullptr;
  const void* landmarker = nullptr;
  engineRunners(&detector, &landmarker);
  EXPECT_EQ(detector, nullptr);
  EXPECT_EQ(landmarker, nullptr);

  library.init("first");
  engineRunners(&detector, &landmarker);
  ASSERT_NE(detector, nullptr);
  ASSERT_NE(landmarker, nullptr);
  // Init's fixed creation arguments: the detector's two thresholds, one thread for each network.
  float scoreThreshold = 0.0f, iouThreshold = 0.0f;
  int32_t detectorThreads = 0, landmarkerThreads = 0;
  reinterpret_cast<EngineSettingsFunction>(library.symbol("flEngineSettings"))(&scoreThreshold, &iouThreshold,
                                                                              &detectorThreads, &landmarkerThreads);
  EXPECT_EQ(scoreThreshold, 0.7f);
  EXPECT_EQ(iouThreshold, 0.3f);
  EXPECT_EQ(detectorThreads, 1);
  EXPECT_EQ(landmarkerThreads, 1);
  library.init("second");
  library.init(nullptr);
  EXPECT_EQ(describe(events, detector, landmarker),
            (std::vector<std::string>{"load detector", "load landmarker"}));
  const void* detectorAgain = nullptr;
  const void* landmarkerAgain = nullptr;
  engineRunners(&detectorAgain, &landmarkerAgain);
  EXPECT_EQ(detectorAgain, detector);
  EXPECT_EQ(landmarkerAgain, landmarker);

  library.close();
  EXPECT_EQ(describe(events, detector, landmarker),
            (std::vector<std::string>{"load detector", "load landmarker", "teardown detector",
                                      "teardown landmarker"}));
}

TEST(EngineLifecycle, WithoutInitUnloadMakesNoEngineCalls) {
  EventList list;
  const std::vector<Event>& events = list.events;
  fltest::LoadedLibrary library(FL_OBSERVED_LIBRARY_PATH);
  reinterpret_cast<ObserveFunction>(library.symbol("flObserveRunners"))(recordEvent, nullptr);
  std::vector<float> record(FL_RECORD_WORDS);
  const uint8_t pixels[4] = {1, 2, 3, 4};
  EXPECT_EQ(library.getAllPoints3d(pixels, 1, 1, record.data()), -1);
  library.close();
  EXPECT_TRUE(events.empty());
}

// A host that never unloads: ending the process releases the engines, once each, detector first.
TEST(EngineLifecycle, ProcessExitReleasesTheEngines) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    static int output;
    output = channel[1];
    static const void* runners[2];
    fltest::LoadedLibrary* library = new fltest::LoadedLibrary(FL_OBSERVED_LIBRARY_PATH);
    reinterpret_cast<ObserveFunction>(library->symbol("flObserveRunners"))(
        [](int32_t kind, const void* runner, void*) {
          const char tag = runner == runners[0] ? 'D' : runner == runners[1] ? 'L' : '?';
          const char text[2] = {kind == 0 ? 'l' : 't', tag};
          if (write(output, text, 2) != 2) _exit(3);
        },
        nullptr);
    library->init("");
    reinterpret_cast<EngineRunnersFunction>(library->symbol("flEngineRunners"))(&runners[0], &runners[1]);
    exit(0);  // static destructors run; the library is never closed
  }
  close(channel[1]);
  std::string text;
  char buffer[64];
  ssize_t count;
  while ((count = read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(count));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The loads happen before the runner addresses are known, hence '?'.
  EXPECT_EQ(text, "l?l?tDtL");
}

}  // namespace
