// The real shared library as a host sees it: loaded with dlopen, Init called once, the frame
// exports called with the diagnostic lines kept off the test's own output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace fltest {
class LoadedLibrary;
}

namespace flrobust {

class LoadedLibrary {
 public:
  // dlopen and Init on first use; the library stays loaded for the rest of the process.
  static LoadedLibrary& instance();

  // The exports with standard output sent to /dev/null for the call.
  int32_t allPoints(const uint8_t* pixels, int32_t width, int32_t height, float* record) const;
  float normalized(const uint8_t* pixels, int32_t width, int32_t height, float* record) const;

 private:
  LoadedLibrary();
  std::unique_ptr<fltest::LoadedLibrary> library_;
};

constexpr int kRecordWords = 2073;
constexpr int kPointsWord = 12;
constexpr int kPointCount = 478;

// A record filled with a recognisable pattern that no call writes by chance.
std::vector<float> patternedRecord();

// A real photo (BGR, upright) with one large face and no other: part of photos/5.jpg.
const cv::Mat& singleFacePhoto();

// A photo (BGR, upright) as the 4-byte pixels a host hands over: BGRA, turned by 180 degrees so
// that the networks see it upright and reported coordinates are the photo's own.
cv::Mat hostFrame(const cv::Mat& uprightBgr);

// The 478 points of a record as x, y pairs.
std::vector<cv::Point2f> recordPoints(const std::vector<float>& record);

// True when words 12..2072 hold anything but zeros, that is when the pixel path found a face.
bool pointsWritten(const std::vector<float>& record);

// The bounding box of the 468 mesh points.
cv::Rect2f meshBounds(const std::vector<float>& record);

}  // namespace flrobust
