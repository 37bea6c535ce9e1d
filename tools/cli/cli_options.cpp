/*
 * Turns the command line into a filled CliOptions and settles which engine takes an input.
 * parseCommandLine binds options to fields of the caller's struct, so CLI11 writes the values
 * there while it parses; rules that depend on several values are checked afterwards inside the
 * same try block, so that both kinds of error end with the same message form and status. engineFor
 * reads the finished struct and therefore belongs after a parse that returned -1.
 */
#include "cli_options.h"

#include <cstdio>
#include <map>

#include <CLI/CLI.hpp>

namespace flcli {

// Ends with its own newline because the error message prints it last and adds none.
const char* const kUsageLine =
    "usage: facelandmarks_cli [options] INPUT... | --camera N   (--help for all options)\n";

namespace {

// CLI11 puts this text into the --help output. The statuses named at its end have to agree with
// parseCommandLine, which returns 2 for bad arguments.
const char* const kDescription =
    "Runs the face-landmark libraries on photos, photo sequences, videos or a camera and writes, per\n"
    "frame, one JSON object (its layout: README.md, section \"CLI output\") and an overlay.\n"
    "\n"
    "Photos: OUT/<name>.json and OUT/<name>_overlay.png per photo, through the three still-image\n"
    "exports. Videos and --camera: the video tracker, one JSON line per frame in\n"
    "OUT/<name>.jsonl and an overlay PNG every 30th frame. --sequence: the photos are the frames of\n"
    "one sequence for the tracker (one JSON file per frame, or --json-lines).\n"
    "\n"
    "Orientation with the exports: they turn every frame by 180 degrees and report coordinates in\n"
    "the turned frame; by default the CLI hands the image over as it is, so a photo taken upright\n"
    "reaches the networks upside down and the coordinates are in the turned image. --upright turns\n"
    "the image first: the networks see it upright and the coordinates are the image's own. The\n"
    "tracker takes frames as they are and always reports the image's own coordinates.\n"
    "\n"
    "Exit status: 0 when every input was read and every file written, 1 when an input could not be\n"
    "read, an output not written or a library call failed (the message names it), 2 for bad\n"
    "arguments.";

}  // namespace

// An explicit --engine wins over everything else. With auto, the exports-only options count before
// the kind of input: a video with --upright goes to the exports, one without it to the tracker,
// and a photo to the exports either way.
Engine engineFor(const CliOptions& options, bool moving) {
  if (options.engine != Engine::Automatic) return options.engine;
  // Options that only the exports know pick them; otherwise moving pictures go to the tracker.
  if (options.upright || options.normalized) return Engine::Exports;
  return moving ? Engine::Tracker : Engine::Exports;
}

// The struct should come in with its defaults: an option that is not given leaves its field alone,
// and capture_default_str shows the value found there in the help. After an error some fields may
// already be overwritten, so only a result of -1 makes the struct fit for use.
int parseCommandLine(int argc, char** argv, CliOptions& options) {
  CLI::App app{kDescription, "facelandmarks_cli"};
  app.set_help_flag("-h,--help", "this text");

  app.add_option("INPUT", options.inputs, "photos, videos (any file OpenCV reads) or, with --sequence, the frames of one sequence")
      ->type_name("");
  // The Option pointers are kept to tie options together and to ask later whether one was given:
  // dereferenced as a condition, an option is true only if it appeared on the command line.
  CLI::Option* camera = app.add_option("--camera", options.camera, "read capture device N (Ctrl-C ends the run)")
                            ->type_name("N");
  // The empty description keeps the range out of the help, where type_name stands instead.
  // Validators see only values that were given, so the defaults overlayEvery = 0 and maxFrames =
  // -1 can lie outside this range and still mean "not given".
  const CLI::Validator kPositive = CLI::Range(1L, 1000000000L).description("");
  app.add_option("--out", options.outDir, "output directory (created if missing)")->type_name("DIR")->capture_default_str();

  const std::map<std::string, Engine> engines{{"auto", Engine::Automatic},
                                              {"exports", Engine::Exports},
                                              {"tracker", Engine::Tracker}};
  // The transformer replaces the word by its enum value before it is stored: "Tracker" matches the
  // key "tracker" because case is ignored, and an unknown word ends as a parse error.
  app.add_option("--engine", options.engine,
                 "auto (tracker for videos, --camera and --sequence; exports for photos), exports "
                 "(the three still-image exports on every frame) or tracker")
      ->transform(CLI::CheckedTransformer(engines, CLI::ignore_case).description(""))
      ->type_name("auto|exports|tracker");
  CLI::Option* sequence = app.add_flag("--sequence", options.sequence, "the photos are the frames of one sequence, in the order given");

  CLI::Option* upright = app.add_flag("--upright", options.upright, "exports: turn each image by 180 degrees before handing it over");
  CLI::Option* normalized = app.add_flag("--normalized", options.normalized,
                                         "exports: getNomalizedPoints3d's points (relative to the face square, divided by "
                                         "the face-size distance); the overlay fits them into the face square");
  CLI::Option* maxFaces = app.add_option("--max-faces", options.maxFaces, "tracker: faces per frame, 1..16")
                              ->check(CLI::Range(1, 16).description(""))->type_name("N")->capture_default_str();
  CLI::Option* cutThreshold =
      app.add_option("--cut-threshold", options.cutThreshold,
                     "tracker: how much a frame's small thumbnail may differ from the previous one's (0..1) before "
                     "it counts as a change of shot, where every face gets a new id; 1 never")
          ->check(CLI::Range(0.0, 1.0).description(""))->type_name("T")->capture_default_str();
  // The flags are negative but the struct stores the positive sense, so they land in these locals
  // and are inverted after parsing. CLI11 holds references to them, so they must outlive
  // app.parse.
  bool noSmoothing = false, noOverlayFlag = false;
  app.add_flag("--no-smoothing", noSmoothing, "tracker: report the raw points, not smoothed between frames");

  CLI::Option* jsonLines = app.add_option("--json-lines", options.jsonLines,
                                          "write every frame as one JSON line to FILE ('-' = standard output); "
                                          "default for videos and --camera: OUT/<name>.jsonl")
                                  ->type_name("FILE");
  CLI::Option* perFrame = app.add_flag("--json-per-frame", options.jsonPerFrame,
                                       "videos and --camera too: one OUT/<name>_<frame>.json per frame");
  // CLI11 refuses the pair during parsing, whichever of the two comes first.
  jsonLines->excludes(perFrame);
  CLI::Option* noOverlay = app.add_flag("--no-overlay", noOverlayFlag, "write no overlay");
  CLI::Option* overlayVideo = app.add_option("--overlay-video", options.overlayVideo,
                                             "one video, sequence or camera: write the overlaid frames as a video "
                                             "(.avi: Motion JPEG, otherwise MPEG-4) instead of PNGs")
                                 ->type_name("FILE");
  CLI::Option* overlayEvery = app.add_option("--overlay-every", options.overlayEvery,
                                             "an overlay PNG every N-th frame (default 1 for photos and sequences, "
                                             "30 for videos and --camera)")
                                  ->check(kPositive)->type_name("N");
  // excludes returns the option it was called on, so both calls here belong to noOverlay. Together
  // with the next line, at most one of the three options can be given.
  noOverlay->excludes(overlayVideo)->excludes(overlayEvery);
  overlayVideo->excludes(overlayEvery);
  app.add_option("--summary-json", options.summaryJson, "also write the summary as a JSON object to FILE")->type_name("FILE");

  app.add_option("--max-frames", options.maxFrames, "videos, sequences, --camera: stop after N frames")->check(kPositive)->type_name("N");
  app.add_option("--step", options.step, "videos: take every N-th frame")->check(kPositive)->type_name("N")->capture_default_str();
  app.add_option("--fps", options.fps, "sequences: frames per second the tracker's timestamps assume")
      ->check(CLI::Range(0.001, 10000.0).description(""))->type_name("RATE")->capture_default_str();

  camera->excludes(sequence);
  try {
    app.parse(argc, argv);
    options.smoothing = !noSmoothing;
    options.overlay = !noOverlayFlag;
    // A camera value of -1 stands for "no camera", so a negative number given by hand shows only
    // through *camera. Without this check, --camera=-1 beside a photo would pass as if the option
    // were absent.
    if (*camera && options.camera < 0) throw CLI::ValidationError("--camera", "N is a device number, 0 or more");
    if (options.camera >= 0 && !options.inputs.empty()) {
      throw CLI::ValidationError("--camera", "reads the device instead of INPUT files; give one or the other");
    }
    if (options.camera < 0 && options.inputs.empty()) throw CLI::ValidationError("INPUT", "no INPUT and no --camera");
    // Only an explicit tracker conflicts; with auto, these same flags make engineFor choose the
    // exports.
    if (options.engine == Engine::Tracker && (*upright || *normalized)) {
      throw CLI::ValidationError("--upright/--normalized", "belong to --engine exports; the tracker takes frames as they are");
    }
    // Tests whether the option was given, not its value: --max-faces 1 equals the default and is
    // still refused.
    if (options.engine == Engine::Exports && *maxFaces) {
      throw CLI::ValidationError("--max-faces", "belongs to the tracker; the exports report one face");
    }
    if (options.engine == Engine::Exports && *cutThreshold) {
      throw CLI::ValidationError("--cut-threshold", "belongs to the tracker; the exports have no history");
    }
    // Only the number of inputs is known here, so a single file passes whatever it holds, while
    // three files need --sequence.
    const bool oneMovingInput = options.camera >= 0 || options.sequence || options.inputs.size() == 1;
    if (*overlayVideo && !oneMovingInput) {
      throw CLI::ValidationError("--overlay-video", "takes one video, one --sequence or --camera");
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler must stay first; otherwise --help would
    // end with status 2.
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "facelandmarks_cli: %s\n%s", error.what(), kUsageLine);
    return 2;
  }
  return -1;
}

}  // namespace flcli
