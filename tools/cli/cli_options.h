// What the command line asked for, after CLI11 has checked it.
#pragma once

#include <string>
#include <vector>

namespace flcli {

// Which library handles the frames: the three still-image exports of libfacelandmarks, or the
// video tracker of libfacetracker.
enum class Engine { Automatic, Exports, Tracker };

struct CliOptions {
  std::vector<std::string> inputs;
  int camera = -1;  // >= 0: read this capture device instead of files
  std::string outDir = "facelandmarks_out";
  Engine engine = Engine::Automatic;
  bool sequence = false;  // the photos are the frames of one sequence

  // Still-image exports only.
  bool upright = false;
  bool normalized = false;

  // Tracker only.
  int maxFaces = 1;
  bool smoothing = true;
  double cutThreshold = 0.15;  // the library's default

  // What is written.
  std::string jsonLines;  // "" = the input's default, "-" = standard output
  bool jsonPerFrame = false;
  bool overlay = true;
  std::string overlayVideo;
  long overlayEvery = 0;  // 0 = the input's default
  std::string summaryJson;

  long maxFrames = -1;
  long step = 1;
  double fps = 30.0;  // photo sequences: the time between frames the tracker is told
};

// The one-line usage that goes with every argument error.
extern const char* const kUsageLine;

// Parses argv into `options`. Returns -1 to go on, or the exit status to end with: 0 after --help
// (printed on standard output), 2 after a bad argument (message and usage line on standard error).
int parseCommandLine(int argc, char** argv, CliOptions& options);

// The engine that handles an input of this kind when the command line left the choice open.
Engine engineFor(const CliOptions& options, bool moving);

}  // namespace flcli
