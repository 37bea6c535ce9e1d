// Runs the library on photos or a video and writes, per frame, a JSON file with the record and an
// overlay image with the points and groups drawn on the frame as the library saw it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "facelandmarks.h"

namespace {

const char* const kUsage =
    "usage: facelandmarks_cli [options] INPUT...\n"
    "\n"
    "INPUT is one or more photos, or one video (any file OpenCV reads). For every frame it writes\n"
    "  OUT/<name>.json          result, face score, face square, 478 points and the nine groups\n"
    "  OUT/<name>_overlay.png   the points, groups and face square drawn on the frame\n"
    "(for a video <name> is <file>_<frame number>).\n"
    "\n"
    "Orientation: the library turns every frame by 180 degrees and reports coordinates in that turned\n"
    "frame. By default the CLI hands the image over as it is, so the coordinates and the overlay are in\n"
    "the image turned by 180 degrees (what the library saw); a photo taken upright then reaches the\n"
    "networks upside down. Pass an image that is already turned, or use --upright: the CLI then turns\n"
    "the image first, the library sees it upright and the coordinates are the image's own.\n"
    "\n"
    "options:\n"
    "  --out DIR        output directory (default facelandmarks_out; created if missing)\n"
    "  --upright        turn each image by 180 degrees before handing it over (see above)\n"
    "  --normalized     use getNomalizedPoints3d: points relative to the face square, divided by the\n"
    "                   face-size distance; the overlay fits them into the face square\n"
    "  --max-frames N   video: stop after N frames\n"
    "  --step N         video: take every N-th frame (default 1)\n"
    "  --no-overlay     write the JSON files only\n"
    "  -h, --help       this text\n"
    "\n"
    "The library prints one line per point (and the face square) on standard output; the CLI\n"
    "captures those lines so that they do not mix with its own messages, which go to standard error.\n"
    "Pixels go to the library as BGRA, so the networks receive red, green, blue.\n";

struct Options {
  std::string outDir = "facelandmarks_out";
  bool upright = false;
  bool normalized = false;
  bool overlay = true;
  long maxFrames = -1;
  long step = 1;
  std::vector<std::string> inputs;
};

struct Group {
  const char* name;
  int word;
  int count;
  cv::Scalar colour;  // BGR
};

const Group kGroups[] = {
    {"contour", FL_RECORD_CONTOUR, FL_CONTOUR_COUNT, {255, 255, 0}},
    {"leftBrow", FL_RECORD_LEFT_BROW, FL_LEFT_BROW_COUNT, {0, 165, 255}},
    {"rightBrow", FL_RECORD_RIGHT_BROW, FL_RIGHT_BROW_COUNT, {0, 165, 255}},
    {"leftEye", FL_RECORD_LEFT_EYE, FL_LEFT_EYE_COUNT, {255, 0, 255}},
    {"rightEye", FL_RECORD_RIGHT_EYE, FL_RIGHT_EYE_COUNT, {255, 0, 255}},
    {"leftEyeArea", FL_RECORD_LEFT_EYE_AREA, FL_LEFT_EYE_AREA_COUNT, {255, 128, 0}},
    {"rightEyeArea", FL_RECORD_RIGHT_EYE_AREA, FL_RIGHT_EYE_AREA_COUNT, {255, 128, 0}},
    {"nose", FL_RECORD_NOSE, FL_NOSE_COUNT, {0, 255, 255}},
    {"lips", FL_RECORD_LIPS, FL_LIPS_COUNT, {0, 0, 255}},
};

struct FrameOutcome {
  float result = 0.0f;  // getAllPoints3d's int or getNomalizedPoints3d's float
  bool failed = false;
  bool face = false;
  bool hasSquare = false;
  int square[4] = {0, 0, 0, 0};
  std::vector<float> record = std::vector<float>(FL_RECORD_WORDS, 0.0f);
};

bool parseCount(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value > 0;
}

int parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto needValue = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "facelandmarks_cli: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == "--out") {
      const char* value = needValue("--out");
      if (value == nullptr) return 2;
      options.outDir = value;
    } else if (argument == "--upright") {
      options.upright = true;
    } else if (argument == "--normalized") {
      options.normalized = true;
    } else if (argument == "--no-overlay") {
      options.overlay = false;
    } else if (argument == "--max-frames" || argument == "--step") {
      const char* value = needValue(argument.c_str());
      long count = 0;
      if (value == nullptr || !parseCount(value, count)) {
        std::fprintf(stderr, "facelandmarks_cli: %s needs a positive number\n", argument.c_str());
        return 2;
      }
      (argument == "--step" ? options.step : options.maxFrames) = count;
    } else if (!argument.empty() && argument[0] == '-') {
      std::fprintf(stderr, "facelandmarks_cli: unknown option %s\n%s", argument.c_str(), kUsage);
      return 2;
    } else {
      options.inputs.push_back(argument);
    }
  }
  if (options.inputs.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

// Runs one frame call with file descriptor 1 sent to a scratch file, and returns what the library
// printed there.
template <typename Call>
std::string withCapturedStdout(Call&& call) {
  std::fflush(stdout);
  FILE* scratch = std::tmpfile();
  const int saved = dup(1);
  if (scratch == nullptr || saved < 0) {
    call();
    return "";
  }
  dup2(fileno(scratch), 1);
  call();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  std::rewind(scratch);
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, scratch)) > 0) text.append(buffer, count);
  std::fclose(scratch);
  return text;
}

FrameOutcome runFrame(const cv::Mat& bgra, bool normalized) {
  FrameOutcome outcome;
  if (normalized) {
    outcome.result = getNomalizedPoints3d(bgra.data, bgra.cols, bgra.rows, outcome.record.data());
    outcome.failed = outcome.result == -1.0f;
    // The record was cleared before the call: a face square means a face.
    for (int k = 0; k < 4; ++k) outcome.square[k] = flRecordInt(outcome.record.data(), FL_RECORD_FACE_RECT + k);
    outcome.face = !outcome.failed && outcome.square[2] > 0;
    outcome.hasSquare = outcome.face;
    return outcome;
  }
  const std::string printed = withCapturedStdout([&] {
    outcome.result = static_cast<float>(getAllPoints3d(bgra.data, bgra.cols, bgra.rows, outcome.record.data()));
  });
  outcome.failed = outcome.result != 0.0f;
  // The square is not part of the pixel path's record; the library prints it before the points.
  outcome.hasSquare = std::sscanf(printed.c_str(), "faceRect is (%d, %d, %d, %d)", &outcome.square[0],
                                  &outcome.square[1], &outcome.square[2], &outcome.square[3]) == 4;
  outcome.face = !outcome.failed && outcome.hasSquare;
  return outcome;
}

void writeNumber(FILE* file, float value) {
  if (std::isfinite(value)) {
    std::fprintf(file, "%.9g", static_cast<double>(value));
  } else {
    std::fputs("null", file);
  }
}

void writePoints(FILE* file, const float* words, int count, const char* indent) {
  std::fputs("[", file);
  for (int i = 0; i < count; ++i) {
    std::fprintf(file, "%s\n%s[", i ? "," : "", indent);
    for (int k = 0; k < 3; ++k) {
      if (k) std::fputs(", ", file);
      writeNumber(file, words[3 * i + k]);
    }
    std::fputs("]", file);
  }
  std::fputs("]", file);
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool writeJson(const std::string& path, const std::string& source, long frameNumber, const cv::Mat& seen,
               const Options& options, const FrameOutcome& outcome) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "{\n  \"source\": %s,\n  \"frame\": %ld,\n", jsonString(source).c_str(), frameNumber);
  std::fprintf(file, "  \"width\": %d,\n  \"height\": %d,\n", seen.cols, seen.rows);
  std::fprintf(file, "  \"coordinates\": \"%s\",\n",
               options.upright ? "input image (turned before the call, so the library saw it upright)"
                               : "input image turned by 180 degrees (the frame the library saw)");
  std::fprintf(file, "  \"form\": \"%s\",\n", options.normalized ? "normalized" : "pixels");
  std::fputs("  \"result\": ", file);
  writeNumber(file, outcome.result);
  std::fprintf(file, ",\n  \"face\": %s,\n", outcome.face ? "true" : "false");
  std::fputs("  \"score\": ", file);
  if (outcome.face) {
    writeNumber(file, outcome.record[FL_RECORD_SCORE]);
  } else {
    std::fputs("null", file);
  }
  std::fputs(",\n  \"faceRect\": ", file);
  if (outcome.hasSquare && !outcome.failed) {
    std::fprintf(file, "[%d, %d, %d, %d]", outcome.square[0], outcome.square[1], outcome.square[2],
                 outcome.square[3]);
  } else {
    std::fputs("null", file);
  }
  std::fputs(",\n  \"points\": ", file);
  if (outcome.face) {
    writePoints(file, &outcome.record[FL_RECORD_POINTS], FL_POINT_COUNT, "    ");
  } else {
    std::fputs("null", file);
  }
  std::fputs(",\n  \"groups\": ", file);
  if (outcome.face) {
    std::fputs("{", file);
    bool first = true;
    for (const Group& group : kGroups) {
      std::fprintf(file, "%s\n    \"%s\": ", first ? "" : ",", group.name);
      writePoints(file, &outcome.record[static_cast<size_t>(group.word)], group.count, "      ");
      first = false;
    }
    std::fputs("\n  }", file);
  } else {
    std::fputs("null", file);
  }
  std::fputs("\n}\n", file);
  return std::fclose(file) == 0;
}

// Where to draw point i: frame pixels as reported, or, for the normalised form, fitted into the face
// square (the face-size distance in pixels is not part of that record).
std::vector<cv::Point2f> drawingPositions(const FrameOutcome& outcome, bool normalized) {
  const float* words = &outcome.record[FL_RECORD_POINTS];
  std::vector<cv::Point2f> positions(FL_POINT_COUNT);
  for (int i = 0; i < FL_POINT_COUNT; ++i) positions[i] = {words[3 * i], words[3 * i + 1]};
  if (!normalized) return positions;
  cv::Point2f low(INFINITY, INFINITY), high(-INFINITY, -INFINITY);
  for (const cv::Point2f& p : positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  const float extent = std::max(high.x - low.x, high.y - low.y);
  const float side = static_cast<float>(outcome.square[2]);
  const float scale = extent > 0 ? 0.8f * side / extent : 0.0f;
  const cv::Point2f centre((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f);
  const cv::Point2f squareCentre(outcome.square[0] + side * 0.5f, outcome.square[1] + side * 0.5f);
  for (cv::Point2f& p : positions) p = (p - centre) * scale + squareCentre;
  return positions;
}

// Float coordinates -> drawing coordinates with OpenCV's fixed-point shift; nothing non-finite or
// far off the image reaches the integer conversion.
bool drawable(const cv::Point2f& p, const cv::Mat& image) {
  const float limit = 4.0f * static_cast<float>(std::max(image.cols, image.rows)) + 1000.0f;
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < limit && std::fabs(p.y) < limit;
}

constexpr int kShift = 4;
cv::Point fixedPoint(const cv::Point2f& p) {
  return {static_cast<int>(std::lround(p.x * (1 << kShift))), static_cast<int>(std::lround(p.y * (1 << kShift)))};
}

void drawOverlay(cv::Mat& image, const FrameOutcome& outcome, bool normalized) {
  const int thickness = std::max(1, std::max(image.cols, image.rows) / 600);
  if (outcome.hasSquare && !outcome.failed) {
    cv::rectangle(image, cv::Rect(outcome.square[0], outcome.square[1], outcome.square[2], outcome.square[3]),
                  cv::Scalar(0, 255, 0), thickness);
  }
  std::string label;
  if (outcome.failed) {
    label = "library call failed";
  } else if (!outcome.face) {
    label = "no face";
  } else {
    char text[96];
    std::snprintf(text, sizeof text, "score %.3f%s", static_cast<double>(outcome.record[FL_RECORD_SCORE]),
                  normalized ? " (normalised points fitted to the face square)" : "");
    label = text;
  }
  const double fontScale = std::max(0.4, image.cols / 1600.0);
  cv::putText(image, label, cv::Point(8, static_cast<int>(24 * fontScale / 0.5)), cv::FONT_HERSHEY_SIMPLEX, fontScale,
              cv::Scalar(0, 255, 0), thickness, cv::LINE_AA);
  if (!outcome.face) return;
  const std::vector<cv::Point2f> positions = drawingPositions(outcome, normalized);
  const int radius = std::max(1, outcome.square[2] / 150) << kShift;
  for (const cv::Point2f& p : positions) {
    if (drawable(p, image)) cv::circle(image, fixedPoint(p), radius, cv::Scalar(255, 255, 255), -1, cv::LINE_AA, kShift);
  }
  // Group elements are copies of points; find each one's point to draw it in the group's colour.
  const float* words = outcome.record.data();
  for (const Group& group : kGroups) {
    for (int j = 0; j < group.count; ++j) {
      const float* element = words + group.word + 3 * j;
      for (int i = 0; i < FL_POINT_COUNT; ++i) {
        if (std::memcmp(element, words + FL_RECORD_POINTS + 3 * i, 12) == 0) {
          if (drawable(positions[i], image)) {
            cv::circle(image, fixedPoint(positions[i]), radius * 2, group.colour, -1, cv::LINE_AA, kShift);
          }
          break;
        }
      }
    }
  }
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// Output names are unique within a run: a second "a/x.jpg" after "b/x.jpg" writes x_2.*.
class OutputNames {
 public:
  std::string claim(const std::string& path) {
    const std::string stem = baseName(path);
    const int seen = ++uses_[stem];
    return seen == 1 ? stem : stem + "_" + std::to_string(seen);
  }

 private:
  std::map<std::string, int> uses_;
};

struct Totals {
  long frames = 0;
  long faces = 0;
  long failures = 0;
  long writeErrors = 0;
};

// Hands one image (BGR) to the library and writes its files; returns what it found.
std::string processImage(const cv::Mat& bgr, const std::string& source, long frameNumber, const std::string& stem,
                  const Options& options, Totals& totals) {
  cv::Mat handed = bgr;
  if (options.upright) cv::rotate(bgr, handed, cv::ROTATE_180);
  cv::Mat bgra;
  cv::cvtColor(handed, bgra, cv::COLOR_BGR2BGRA);
  const FrameOutcome outcome = runFrame(bgra, options.normalized);
  // What the library saw, in whose pixels the coordinates are.
  cv::Mat seen;
  cv::rotate(handed, seen, cv::ROTATE_180);

  ++totals.frames;
  totals.faces += outcome.face ? 1 : 0;
  totals.failures += outcome.failed ? 1 : 0;
  const std::string base = options.outDir + "/" + stem;
  if (!writeJson(base + ".json", source, frameNumber, seen, options, outcome)) {
    std::fprintf(stderr, "facelandmarks_cli: cannot write %s.json\n", base.c_str());
    ++totals.writeErrors;
  }
  if (options.overlay) {
    drawOverlay(seen, outcome, options.normalized);
    if (!cv::imwrite(base + "_overlay.png", seen)) {
      std::fprintf(stderr, "facelandmarks_cli: cannot write %s_overlay.png\n", base.c_str());
      ++totals.writeErrors;
    }
  }
  if (outcome.failed) return "library call failed";
  if (!outcome.face) return "no face";
  char text[64];
  std::snprintf(text, sizeof text, "face, score %.3f", static_cast<double>(outcome.record[FL_RECORD_SCORE]));
  return text;
}

bool processVideo(const std::string& path, const std::string& stem, const Options& options, Totals& totals) {
  cv::VideoCapture video(path);
  if (!video.isOpened()) return false;
  // Containers may report nothing sensible here; only a plausible count is used.
  const double reportedCount = video.get(cv::CAP_PROP_FRAME_COUNT);
  const long frameCount =
      std::isfinite(reportedCount) && reportedCount >= 1 && reportedCount < 1e9 ? static_cast<long>(reportedCount) : -1;
  long wanted = frameCount > 0 ? (frameCount + options.step - 1) / options.step : -1;
  if (options.maxFrames > 0 && (wanted < 0 || wanted > options.maxFrames)) wanted = options.maxFrames;
  cv::Mat frame;
  long index = 0;
  long done = 0;
  while ((options.maxFrames < 0 || done < options.maxFrames) && video.read(frame)) {
    if (index % options.step == 0) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "_%06ld", index);
      processImage(frame, path, index, stem + suffix, options, totals);
      ++done;
      if (wanted > 0) {
        std::fprintf(stderr, "\r%s: frame %ld of %ld (%ld with a face)", path.c_str(), done, wanted, totals.faces);
      } else {
        std::fprintf(stderr, "\r%s: frame %ld (%ld with a face)", path.c_str(), done, totals.faces);
      }
    }
    ++index;
  }
  std::fputc('\n', stderr);
  return done > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed >= 0) return parsed;
  if (mkdir(options.outDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "facelandmarks_cli: cannot create %s: %s\n", options.outDir.c_str(), std::strerror(errno));
    return 1;
  }
  Init("facelandmarks_cli");

  Totals totals;
  OutputNames names;
  int unreadable = 0;
  const size_t inputCount = options.inputs.size();
  for (size_t n = 0; n < inputCount; ++n) {
    const std::string& path = options.inputs[n];
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    const std::string stem = names.claim(path);
    if (!image.empty()) {
      const std::string found = processImage(image, path, 0, stem, options, totals);
      const std::string base = options.outDir + "/" + stem;
      std::fprintf(stderr, "[%zu/%zu] %s: %s; wrote %s.json%s%s\n", n + 1, inputCount, path.c_str(), found.c_str(),
                   base.c_str(), options.overlay ? " and " : "",
                   options.overlay ? (base + "_overlay.png").c_str() : "");
    } else if (!processVideo(path, stem, options, totals)) {
      std::fprintf(stderr, "facelandmarks_cli: cannot read %s as an image or a video\n", path.c_str());
      ++unreadable;
    }
  }
  std::fprintf(stderr, "%ld frame(s), %ld with a face, %ld failed; files in %s/\n", totals.frames, totals.faces,
               totals.failures, options.outDir.c_str());
  return (unreadable || totals.writeErrors || totals.failures) ? 1 : 0;
}
