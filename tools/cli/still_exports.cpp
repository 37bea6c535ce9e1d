#include "still_exports.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "facelandmarks.h"

namespace flcli {

namespace {

struct GroupWords {
  int word;
  int count;
};

// In the order of kGroupNames.
const GroupWords kGroupWords[kGroupCount] = {
    {FL_RECORD_CONTOUR, FL_CONTOUR_COUNT},          {FL_RECORD_LEFT_BROW, FL_LEFT_BROW_COUNT},
    {FL_RECORD_RIGHT_BROW, FL_RIGHT_BROW_COUNT},    {FL_RECORD_LEFT_EYE, FL_LEFT_EYE_COUNT},
    {FL_RECORD_RIGHT_EYE, FL_RIGHT_EYE_COUNT},      {FL_RECORD_LEFT_EYE_AREA, FL_LEFT_EYE_AREA_COUNT},
    {FL_RECORD_RIGHT_EYE_AREA, FL_RIGHT_EYE_AREA_COUNT}, {FL_RECORD_NOSE, FL_NOSE_COUNT},
    {FL_RECORD_LIPS, FL_LIPS_COUNT},
};

// Runs one call with file descriptor 1 sent to a scratch file and returns what the library printed
// there, so that its lines never mix with the CLI's own output (which may be JSON lines on
// standard output).
template <typename Call>
std::string withCapturedStdout(Call&& call) {
  std::fflush(stdout);
  FILE* scratch = std::tmpfile();
  const int saved = dup(1);
  if (scratch == nullptr || saved < 0) {
    // Nowhere to send the lines: better lost than mixed into the output.
    if (scratch != nullptr) std::fclose(scratch);
    if (saved >= 0) close(saved);
    FILE* sink = std::fopen("/dev/null", "w");
    const int kept = dup(1);
    if (sink != nullptr && kept >= 0) dup2(fileno(sink), 1);
    call();
    std::fflush(stdout);
    if (kept >= 0) {
      dup2(kept, 1);
      close(kept);
    }
    if (sink != nullptr) std::fclose(sink);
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

std::vector<Point3> wordsToPoints(const float* words, int count) {
  std::vector<Point3> points(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) points[static_cast<size_t>(i)] = {words[3 * i], words[3 * i + 1], words[3 * i + 2]};
  return points;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

StillExports::StillExports(bool upright, bool normalized) : upright_(upright), normalized_(normalized) {
  Init("facelandmarks_cli");
}

cv::Mat StillExports::seenImage(const cv::Mat& bgr) const {
  if (upright_) return bgr;
  cv::Mat turned;
  cv::rotate(bgr, turned, cv::ROTATE_180);
  return turned;
}

FrameResult StillExports::run(const cv::Mat& bgr) const {
  // A fresh image for the turned copy: the caller's frame (the overlay's background) stays as read.
  cv::Mat handed;
  if (upright_) {
    cv::rotate(bgr, handed, cv::ROTATE_180);
  } else {
    handed = bgr;
  }
  cv::Mat bgra;
  cv::cvtColor(handed, bgra, cv::COLOR_BGR2BGRA);

  FrameResult result;
  result.engine = "exports";
  result.call = normalized_ ? "getNomalizedPoints3d" : "getAllPoints3d";
  result.coordinates = upright_ ? CoordinateFrame::AsRead : CoordinateFrame::TurnedBy180;
  result.normalized = normalized_;
  result.width = bgr.cols;
  result.height = bgr.rows;
  result.hasReturnValue = true;

  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  FaceResult face;
  bool found = false;
  if (normalized_) {
    const auto start = std::chrono::steady_clock::now();
    const float value = getNomalizedPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
    result.callMilliseconds = millisecondsSince(start);
    result.returnValue = value;
    result.failed = value == -1.0f;
    // The record was cleared before the call: a face square means a face.
    for (int k = 0; k < 4; ++k) face.rect[static_cast<size_t>(k)] = flRecordInt(record.data(), FL_RECORD_FACE_RECT + k);
    found = !result.failed && face.rect[2] > 0;
  } else {
    int32_t value = 0;
    double milliseconds = 0;
    const std::string printed = withCapturedStdout([&] {
      const auto start = std::chrono::steady_clock::now();
      value = getAllPoints3d(bgra.data, bgra.cols, bgra.rows, record.data());
      milliseconds = millisecondsSince(start);
    });
    result.callMilliseconds = milliseconds;
    result.returnValue = value;
    result.failed = value != 0;
    // The square is not part of the pixel path's record; the library prints it before the points.
    found = !result.failed && std::sscanf(printed.c_str(), "faceRect is (%d, %d, %d, %d)", &face.rect[0], &face.rect[1],
                                          &face.rect[2], &face.rect[3]) == 4;
  }
  if (result.failed) result.error = result.call + " returned -1";
  if (!found) return result;

  face.hasRect = true;
  face.score = record[FL_RECORD_SCORE];
  face.points = wordsToPoints(&record[FL_RECORD_POINTS], FL_POINT_COUNT);
  for (int g = 0; g < kGroupCount; ++g) {
    const size_t gi = static_cast<size_t>(g);
    face.groups[gi] = wordsToPoints(&record[static_cast<size_t>(kGroupWords[g].word)], kGroupWords[g].count);
    // The record holds copies of points, not their numbers; find each element's point (for the
    // overlay, which draws on the points themselves).
    for (const Point3& element : face.groups[gi]) {
      int index = -1;
      for (size_t i = 0; i < face.points.size() && index < 0; ++i) {
        if (std::memcmp(element.data(), face.points[i].data(), sizeof(Point3)) == 0) index = static_cast<int>(i);
      }
      face.groupIndices[gi].push_back(index);
    }
  }
  result.faces.push_back(std::move(face));
  return result;
}

}  // namespace flcli
