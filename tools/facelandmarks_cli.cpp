// Runs the face-landmark libraries on photos, photo sequences, videos or a camera and writes, per
// frame, one JSON object and an overlay. The pieces live in tools/cli/: arguments, frame sources,
// the two libraries' callers, the JSON layout, the overlay, the outputs and the summary.
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_options.h"
#include "cli/frame_json.h"
#include "cli/frame_outputs.h"
#include "cli/frame_sources.h"
#include "cli/overlay_drawing.h"
#include "cli/run_summary.h"
#include "cli/still_exports.h"
#include "cli/tracker_session.h"

namespace {

using namespace flcli;

// The handler only sets this flag, since little else is allowed inside a signal handler. The loops
// look at it between frames, so the current frame is finished and the files and the summary are
// still written.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

// The camera the tracker's pose is fitted for, when no tracker has said otherwise.
constexpr float kDefaultVerticalFov = 63.0f;

// Holds what outlives a single input: the engines, the shared JSON lines file, the overlay video
// and the counts. process() runs once per input and finish() once after the last. The options are
// held by reference and must outlive this object.
class Run {
 public:
  explicit Run(const CliOptions& options) : options_(options) {
    if (!options.jsonLines.empty()) sharedLines_ = std::make_unique<JsonLinesFile>(options.jsonLines);
  }

  // Every frame of one input. False when the engine could not be set up (nothing else can run).
  bool process(FrameSource& source, const std::string& name);

  bool finish() {
    bool written = true;
    if (sharedLines_ && !sharedLines_->close()) written = fail("cannot write " + sharedLines_->path());
    return written;
  }

  RunSummary summary;
  long writeErrors = 0;
  long unreadableInputs = 0;  // opened, but not one frame came out

 private:
  // Always returns false, so a caller can store it as "written" or negate it to mark a failure as
  // reported.
  bool fail(const std::string& message) {
    std::fprintf(stderr, "facelandmarks_cli: %s\n", message.c_str());
    ++writeErrors;
    return false;
  }

  FrameResult runFrame(Engine engine, bool moving, const SourceFrame& frame, cv::Mat& seen, float& fov);

  const CliOptions& options_;
  std::unique_ptr<StillExports> exports_;
  std::unique_ptr<TrackerSession> videoTracker_, stillTracker_;
  std::unique_ptr<JsonLinesFile> sharedLines_;
  std::unique_ptr<OverlayVideo> overlayVideo_;
};

// The exports or tracker chosen here must already have been made by process() for the same value
// of moving. seen may share its pixels with frame.bgr, so it must be copied before anything is
// drawn on it.
FrameResult Run::runFrame(Engine engine, bool moving, const SourceFrame& frame, cv::Mat& seen, float& fov) {
  fov = kDefaultVerticalFov;
  if (engine == Engine::Tracker) {
    TrackerSession& tracker = moving ? *videoTracker_ : *stillTracker_;
    seen = frame.bgr;
    fov = tracker.verticalFovDegrees();
    return tracker.run(frame.bgr, frame.timestampUs);
  }
  seen = exports_->seenImage(frame.bgr);
  return exports_->run(frame.bgr);
}

std::string foundText(const FrameResult& result) {
  if (result.failed) return "library call failed (" + result.error + ")";
  if (result.faces.empty()) return "no face";
  char text[64];
  std::snprintf(text, sizeof text, "%zu face(s), first score %.3f", result.faces.size(),
                static_cast<double>(result.faces[0].score));
  return text;
}

bool Run::process(FrameSource& source, const std::string& name) {
  // Chosen per input, because one command line can mix photos and videos.
  const Engine engine = engineFor(options_, source.moving());
  try {
    if (engine == Engine::Exports && !exports_) exports_ = std::make_unique<StillExports>(options_.upright, options_.normalized);
    if (engine == Engine::Tracker) {
      // Two trackers, because still-image mode is fixed when a tracker is created. Each is made at
      // its first use and kept, so a run of photos alone never creates the video one.
      std::unique_ptr<TrackerSession>& tracker = source.moving() ? videoTracker_ : stillTracker_;
      if (!tracker) {
        tracker = std::make_unique<TrackerSession>(TrackerSettings{!source.moving(), options_.maxFaces, options_.smoothing,
                                                                   static_cast<float>(options_.cutThreshold)});
      }
      // Each input starts without history; ids go on counting across inputs.
      tracker->reset();
    }
  } catch (const std::exception& error) {
    fail(error.what());
    return false;
  }

  const std::string& out = options_.outDir;
  std::unique_ptr<JsonLinesFile> ownLines;
  JsonLinesFile* lines = sharedLines_.get();
  // The shared file wins; without it a stream gets a file of its own, unless per-frame JSON was
  // asked for. Otherwise lines stays null and each frame gets its own .json.
  if (lines == nullptr && source.stream() && !options_.jsonPerFrame) {
    ownLines = std::make_unique<JsonLinesFile>(out + "/" + source.stem() + ".jsonl");
    lines = ownLines.get();
  }
  // Made by the first input that needs it and kept for the later ones, which therefore play at the
  // first input's frame rate.
  if (options_.overlay && !options_.overlayVideo.empty() && !overlayVideo_) {
    overlayVideo_ = std::make_unique<OverlayVideo>(options_.overlayVideo, source.framesPerSecond());
  }
  // A positive option wins; otherwise 30 for a stream and 1 for photos. A 90-frame video then gets
  // PNGs at given = 0, 30 and 60, three in all.
  const long overlayEvery = options_.overlayEvery > 0 ? options_.overlayEvery : source.stream() ? 30 : 1;

  ProgressLine progress(stderr);
  const long expected = source.expectedFrames();
  SourceFrame frame;
  long given = 0;
  bool linesFailed = false, videoFailed = false;
  while (!stopRequested && source.next(frame)) {
    cv::Mat seen;
    float fov = kDefaultVerticalFov;
    const FrameResult result = runFrame(engine, source.moving(), frame, seen, fov);
    summary.add(result);

    const std::string json = jsonText(frameJson({frame.source, frame.index, frame.timestampUs}, result));
    const std::string base = out + "/" + frame.stem;
    std::string wrote;
    if (lines != nullptr) {
      // fail() returns false, so linesFailed turns true at the first failure. Later frames still
      // try to write, but the message and the error count come once rather than once per frame.
      if (!lines->write(json) && !linesFailed) linesFailed = !fail("cannot write " + lines->path());
    } else if (!writeTextFile(base + ".json", json)) {
      fail("cannot write " + base + ".json");
    } else {
      wrote = base + ".json";
    }

    // The overlay video takes every frame, as skipping some would change its speed; overlayEvery
    // thins out only the PNGs.
    if (options_.overlay && (overlayVideo_ || given % overlayEvery == 0)) {
      cv::Mat drawn = seen.clone();
      drawOverlay(drawn, result, fov);
      if (overlayVideo_) {
        if (!overlayVideo_->write(drawn) && !videoFailed) videoFailed = !fail("cannot write " + overlayVideo_->path());
      } else if (!cv::imwrite(base + "_overlay.png", drawn)) {
        fail("cannot write " + base + "_overlay.png");
      } else {
        wrote += (wrote.empty() ? "" : " and ") + base + "_overlay.png";
      }
    }
    ++given;

    if (source.moving()) {
      char text[160];
      if (expected > 0) {
        std::snprintf(text, sizeof text, "frame %ld of %ld (%ld with a face)", given, expected, summary.framesWithFace());
      } else {
        std::snprintf(text, sizeof text, "frame %ld (%ld with a face)", given, summary.framesWithFace());
      }
      progress.update(name + ": " + text);
    } else {
      std::fprintf(stderr, "%s: %s%s%s\n", name.c_str(), foundText(result).c_str(), wrote.empty() ? "" : "; wrote ",
                   wrote.c_str());
    }
    if (result.failed) {
      // Ends the live progress line first, so the message does not land in the middle of it.
      progress.breakLine();
      std::fprintf(stderr, "facelandmarks_cli: %s, frame %ld: %s\n", frame.source.c_str(), frame.index,
                   result.error.c_str());
    }
  }
  progress.finish();
  // A write failure already reported above is not reported again when closing.
  if (ownLines && !ownLines->close() && !linesFailed) fail("cannot write " + ownLines->path());
  // A stream can open and still decode nothing. Photos of a sequence are left out here because
  // main() lists the unreadable ones by path.
  if (given == 0 && source.stream()) {
    std::fprintf(stderr, "facelandmarks_cli: cannot read %s: no frame could be decoded\n", name.c_str());
    ++unreadableInputs;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  const int parsed = parseCommandLine(argc, argv, options);
  // Zero or more is an exit code and ends the program here; a negative value means carry on.
  if (parsed >= 0) return parsed;
  const std::string notMade = makeDirectories(options.outDir);
  if (!notMade.empty()) {
    std::fprintf(stderr, "facelandmarks_cli: cannot create %s: %s\n", options.outDir.c_str(), notMade.c_str());
    return 1;
  }
  // OpenCV's warnings about back ends it tried (GStreamer, V4L2) would bury the CLI's own message.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);

  Run run(options);
  // Shared by all inputs, so that two photos of the same name in different directories do not
  // overwrite each other's output.
  OutputNames names;
  long unreadable = 0;
  auto unreadableInput = [&](const std::string& what) {
    std::fprintf(stderr, "facelandmarks_cli: cannot read %s\n", what.c_str());
    ++unreadable;
  };
  bool engineReady = true;
  if (options.camera >= 0) {
    const std::string name = "camera " + std::to_string(options.camera);
    if (auto camera = openCamera(options.camera, options.maxFrames)) {
      engineReady = run.process(*camera, name);
    } else {
      unreadableInput(name + " (no capture device opens there)");
    }
  } else if (options.sequence) {
    auto sequence = openSequence(options.inputs, options.fps, options.maxFrames, names);
    engineReady = run.process(*sequence, "sequence");
    // Read after process(), because the list grows while next() works through the photos.
    for (const std::string& path : sequence->unreadable()) unreadableInput(path + " as an image");
  } else {
    for (size_t n = 0; n < options.inputs.size() && engineReady && !stopRequested; ++n) {
      const std::string& path = options.inputs[n];
      // Tried as a photo first; only a file that is not one is opened as a video. An unreadable
      // input is counted and the loop goes on, whereas an engine that cannot be set up ends it.
      std::unique_ptr<FrameSource> source = openPhoto(path, names);
      if (!source) source = openVideo(path, options.step, options.maxFrames, names);
      if (!source) {
        unreadableInput(path + " as an image or a video");
        continue;
      }
      engineReady = run.process(*source, path);
    }
  }
  const bool written = run.finish();
  std::fprintf(stderr, "%s\n", run.summary.line().c_str());
  // The summary file is written last, so its own failure shows only on standard error and in the
  // exit code.
  if (!options.summaryJson.empty() && !writeTextFile(options.summaryJson, jsonText(run.summary.json()))) {
    std::fprintf(stderr, "facelandmarks_cli: cannot write %s\n", options.summaryJson.c_str());
    ++run.writeErrors;
  }
  // Any unreadable input, failed write or failed library call makes the exit code 1, even if the
  // other inputs went through: with three photos and one unreadable, two are processed and the
  // result is 1. A frame without a face is not a failure.
  const bool ok = engineReady && written && unreadable == 0 && run.unreadableInputs == 0 && run.writeErrors == 0 && run.summary.failures() == 0;
  return ok ? 0 : 1;
}
