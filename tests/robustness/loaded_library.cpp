/*
 * Keeps one initialised library per process behind instance() and silences its two frame exports.
 * The other functions prepare the input frame and a prefilled record, then decode the points
 * written to it. The wrappers pass the record pointer straight on, so it needs room for
 * kRecordWords floats.
 */
#include "loaded_library.h"

#include "../support/loaded_library.h"
#include "quiet_stdout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace flrobust {

LoadedLibrary::LoadedLibrary() : library_(std::make_unique<fltest::LoadedLibrary>(FL_LIBRARY_PATH)) {
  library_->init("");
}

LoadedLibrary& LoadedLibrary::instance() {
  // A function-local static is initialised once even when threads race here, so init is not
  // repeated.
  static LoadedLibrary* library = new LoadedLibrary;  // never unloaded before exit
  return *library;
}

int32_t LoadedLibrary::allPoints(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
  fltest::QuietStdout quiet;
  return library_->getAllPoints3d(pixels, width, height, record);
}

float LoadedLibrary::normalized(const uint8_t* pixels, int32_t width, int32_t height, float* record) const {
  fltest::QuietStdout quiet;
  return library_->getNomalizedPoints3d(pixels, width, height, record);
}

std::vector<float> patternedRecord() {
  std::vector<float> record(kRecordWords);
  // Word 0 holds -1000 and word 2072 holds -3072; every value is distinct and exact in a float, so
  // a bitwise comparison reveals a changed word.
  for (int i = 0; i < kRecordWords; ++i) record[i] = -1000.0f - float(i);
  return record;
}

const cv::Mat& singleFacePhoto() {
  static cv::Mat photo = [] {
    cv::Mat whole = cv::imread(std::string(FL_PHOTOS_DIR) + "/5.jpg", cv::IMREAD_COLOR);
    return whole.empty() ? whole : whole(cv::Rect(347, 38, 480, 420)).clone();
  }();
  return photo;
}

cv::Mat hostFrame(const cv::Mat& uprightBgr) { return fltest::hostFrame(uprightBgr); }

std::vector<cv::Point2f> recordPoints(const std::vector<float>& record) {
  std::vector<cv::Point2f> points(kPointCount);
  // Point i starts at word 12 + 3i, so point 477 reads words 1443 and 1444; each triple's third
  // word is skipped.
  for (int i = 0; i < kPointCount; ++i)
    points[i] = {record[kPointsWord + 3 * i], record[kPointsWord + 3 * i + 1]};
  return points;
}

bool pointsWritten(const std::vector<float>& record) {
  for (int w = kPointsWord; w < kRecordWords; ++w) {
    uint32_t bits;
    std::memcpy(&bits, &record[w], 4);
    if (bits != 0) return true;
  }
  return false;
}

cv::Rect2f meshBounds(const std::vector<float>& record) {
  auto points = recordPoints(record);
  float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (int i = 0; i < 468; ++i) {
    minX = std::min(minX, points[i].x), maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y), maxY = std::max(maxY, points[i].y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace flrobust
