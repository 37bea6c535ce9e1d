// Fuzz target for the two frame exports: random frame sizes within the limits, random pixels, a
// real face placed anywhere (also cut by the frame's edges), random record contents before the
// call, and the arguments the exports must refuse. Any broken promise of the public header aborts.
//
// Input layout (missing bytes read as 0):
//   0      case: 15 of 16 values a valid frame, the rest one of the refused arguments
//   1      calls: 0 pixel path, 1 normalised path, 2 both (pixel first), 3 both (normalised first)
//   2      size class: small (1..96), medium (1..1024) or, rarely, large (up to 4096, 8 Mpixels)
//   3..6   width, height (u16 each, reduced into the class)
//   7..10  seed of the record's contents before the call
//   11     fill: tiled input bytes, a flat value, or a real face over the tiled bytes
//   12..14 face size and position, allowed to cross every edge
//   15     the flat value; 16..17 spare
//   18..   pixel bytes, tiled over the frame
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facelandmarks.h"
#include "fuzz_input.h"

namespace {

// A face to paste into frames: the region around the face of a real photo, stored upright; the
// frame is turned by 180 degrees before the call so that the networks see it upright too.
cv::Mat facePatch;

using flfuzz::check;
using flfuzz::fail;
using flfuzz::Input;

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

std::vector<uint32_t> randomRecord(uint32_t seed) {
  std::vector<uint32_t> words(FL_RECORD_WORDS);
  uint32_t state = seed * 2654435761u + 1u;
  for (auto& word : words) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    word = state;  // any bit pattern: NaNs, infinities, denormals included
  }
  return words;
}

bool sameWords(const uint32_t* a, const uint32_t* b, int first, int last) {
  return std::memcmp(a + first, b + first, size_t(last - first + 1) * 4) == 0;
}

// Pixel path: 0 or -1; -1 leaves the record alone; otherwise words 1..11 stay as they were and
// the points are finite numbers, all zero exactly when word 0 was left alone (no face).
void checkPixelPath(int32_t result, const uint32_t* before, const uint32_t* after) {
  check(result == 0 || result == -1, "getAllPoints3d returned neither 0 nor -1");
  if (result == -1) {
    check(sameWords(before, after, 0, FL_RECORD_WORDS - 1), "getAllPoints3d failed but wrote the record");
    return;
  }
  check(sameWords(before, after, 1, 11), "getAllPoints3d wrote words 1..11");
  bool allZero = true;
  for (int w = FL_RECORD_POINTS; w < FL_RECORD_WORDS; ++w) {
    float value;
    std::memcpy(&value, after + w, 4);
    check(std::isfinite(value), "getAllPoints3d wrote a non-finite point");
    allZero = allZero && after[w] == 0;
  }
  if (allZero) {
    check(before[0] == after[0], "getAllPoints3d found no face but wrote the score");
  } else {
    float score;
    std::memcpy(&score, after, 4);
    check(score >= 0.0f && score <= 1.0f, "getAllPoints3d wrote a score outside [0, 1]");
  }
}

// Normalised path: the result is word 0 after the call (or -1.0 with nothing written); words 1..7
// never change; with a face the square has equal positive sides.
void checkNormalizedPath(float result, const uint32_t* before, const uint32_t* after) {
  bool untouched = sameWords(before, after, 0, FL_RECORD_WORDS - 1);
  if (untouched) {
    check(bitsOf(result) == after[0] || result == -1.0f,
          "getNomalizedPoints3d wrote nothing but returned neither word 0 nor -1");
    return;
  }
  check(bitsOf(result) == after[0], "getNomalizedPoints3d returned something other than word 0");
  check(result >= 0.0f && result <= 1.0f, "getNomalizedPoints3d returned a score outside [0, 1]");
  check(sameWords(before, after, 1, 7), "getNomalizedPoints3d wrote words 1..7");
  int32_t side = int32_t(after[FL_RECORD_FACE_RECT + 2]);
  check(side > 0 && int32_t(after[FL_RECORD_FACE_RECT + 3]) == side,
        "getNomalizedPoints3d wrote a face square without equal positive sides");
}

// Arguments the exports refuse: each must give -1 / -1.0 and leave the record alone, without
// reading the (small) pixel buffer.
void refusedArguments(Input& in, uint32_t seed) {
  static const int32_t kMax = std::numeric_limits<int32_t>::max();
  static const int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    bool nullPixels, nullRecord;
    int32_t width, height;
  };
  static const Case cases[] = {
      {true, false, 4, 4},       {false, true, 4, 4},        {true, true, 4, 4},
      {false, false, 0, 4},      {false, false, 4, 0},       {false, false, 0, 0},
      {false, false, -1, 4},     {false, false, 4, -1},      {false, false, kMin, kMin},
      {false, false, kMin, 1},   {false, false, 46341, 46341}, {false, false, 65536, 8192},
      {false, false, kMax, 1},   {false, false, 1, 536870912}, {false, false, 2, 268435456},
      {false, false, kMax, kMax}, {false, false, -46341, -46341},
  };
  uint8_t which = in.byte();
  Case c;
  if (which < 240) {
    c = cases[which % (sizeof cases / sizeof cases[0])];
  } else {
    // any pair whose byte count overflows, or with a side <= 0
    c = {false, false, int32_t(in.u32()), int32_t(in.u32())};
    bool bad = c.width <= 0 || c.height <= 0 || int64_t(c.width) * c.height > kMax / 4;
    if (!bad) c.height = -c.height;
  }
  std::vector<uint8_t> pixels(64, 0x7f);
  std::vector<uint32_t> record = randomRecord(seed);
  const std::vector<uint32_t> before = record;
  const uint8_t* p = c.nullPixels ? nullptr : pixels.data();
  float* r = c.nullRecord ? nullptr : reinterpret_cast<float*>(record.data());
  check(getAllPoints3d(p, c.width, c.height, r) == -1, "getAllPoints3d accepted a refused argument");
  float result = getNomalizedPoints3d(p, c.width, c.height, r);
  check(result == -1.0f, "getNomalizedPoints3d accepted a refused argument");
  check(record == before, "a refused call wrote the record");
}

void sizeFor(Input& in, int32_t& width, int32_t& height) {
  uint8_t sizeClass = in.byte();
  uint16_t w = in.u16(), h = in.u16();
  int32_t limit = sizeClass < 200 ? 96 : sizeClass < 250 ? 1024 : 4096;
  width = 1 + w % limit;
  height = 1 + h % limit;
  const int64_t maxPixels = int64_t(8) << 20;
  if (int64_t(width) * height > maxPixels) height = int32_t(maxPixels / width);
}

void fill(Input& in, cv::Mat& frame) {
  uint8_t mode = in.byte();
  uint8_t faceSize = in.byte(), faceX = in.byte(), faceY = in.byte();
  uint8_t flatValue = in.byte();
  in.byte();
  in.byte();
  const uint8_t* tail = in.data + std::min(in.at, in.size);
  size_t tailSize = in.size > in.at ? in.size - in.at : 0;
  uint8_t* out = frame.ptr<uint8_t>();
  size_t total = frame.total() * 4;
  if (mode % 4 == 1 || tailSize == 0) {
    std::memset(out, flatValue, total);
  } else {
    for (size_t i = 0; i < total; i += tailSize) std::memcpy(out + i, tail, std::min(tailSize, total - i));
  }
  if (mode % 4 >= 2 && !facePatch.empty()) {
    // Face side from a fifth of the frame's shorter side to twice its longer side; its corner
    // anywhere from one face side before the frame to the frame's far edge.
    int shorter = std::min(frame.cols, frame.rows), longer = std::max(frame.cols, frame.rows);
    int side = std::max(8, shorter / 5 + int(int64_t(faceSize) * (2 * longer) / 255));
    cv::Mat face;
    cv::resize(facePatch, face, cv::Size(side, side));
    int x = -side + int(int64_t(faceX) * (frame.cols + side) / 255);
    int y = -side + int(int64_t(faceY) * (frame.rows + side) / 255);
    cv::Rect inFrame = cv::Rect(x, y, side, side) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (!inFrame.empty()) {
      cv::Mat src = face(cv::Rect(inFrame.x - x, inFrame.y - y, inFrame.width, inFrame.height));
      cv::Mat bgra;
      cv::cvtColor(src, bgra, cv::COLOR_BGR2BGRA);
      bgra.copyTo(frame(inFrame));
    }
  }
  cv::rotate(frame, frame, cv::ROTATE_180);
}

void loadFacePatch() {
  cv::Mat photo = cv::imread(FL_FUZZ_FACE_PHOTO, cv::IMREAD_COLOR);
  if (photo.empty()) return;
  // Find the face once through the library itself and keep the square around its points.
  cv::Mat bgra, turned;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  cv::rotate(bgra, turned, cv::ROTATE_180);
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  if (getAllPoints3d(turned.ptr<uint8_t>(), turned.cols, turned.rows, record.data()) != 0) return;
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    float x = record[FL_RECORD_POINTS + 3 * i], y = record[FL_RECORD_POINTS + 3 * i + 1];
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  if (!(maxX > minX && maxY > minY)) {
    facePatch = photo;  // no face found: the whole photo still gives face-like content
    return;
  }
  float side = 1.6f * std::max(maxX - minX, maxY - minY);
  cv::Rect square(int((minX + maxX - side) / 2), int((minY + maxY - side) / 2), int(side), int(side));
  square &= cv::Rect(0, 0, photo.cols, photo.rows);
  facePatch = photo(square).clone();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The pixel path prints 478 lines per frame; keep them away from the fuzzer's output.
  std::fflush(stdout);
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) {
    dup2(devNull, 1);
    close(devNull);
  }
  Init("");
  loadFacePatch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint8_t kind = in.byte();
  uint8_t calls = in.byte() % 4;
  if (kind % 16 == 15) {
    refusedArguments(in, uint32_t(size) ^ kind);
    return 0;
  }
  int32_t width, height;
  sizeFor(in, width, height);
  uint32_t seed = in.u32();
  cv::Mat frame(height, width, CV_8UC4);
  fill(in, frame);
  // The library gets a buffer of exactly width*height*4 bytes, so reading past it is caught.
  std::vector<uint8_t> pixels(frame.ptr<uint8_t>(), frame.ptr<uint8_t>() + frame.total() * 4);
  std::vector<uint32_t> record = randomRecord(seed);
  float* words = reinterpret_cast<float*>(record.data());
  for (int call = 0; call < (calls >= 2 ? 2 : 1); ++call) {
    bool pixelPath = calls == 0 || (calls == 2 && call == 0) || (calls == 3 && call == 1);
    const std::vector<uint32_t> before = record;
    if (pixelPath) {
      checkPixelPath(getAllPoints3d(pixels.data(), width, height, words), before.data(), record.data());
    } else {
      checkNormalizedPath(getNomalizedPoints3d(pixels.data(), width, height, words), before.data(),
                          record.data());
    }
  }
  return 0;
}
