// The library's only exported symbols. Nothing thrown inside may leave them.
#include <cstdint>
#include <limits>
#include <mutex>

#include "engine_state.h"
#include "facelandmarks.h"

namespace {

// Every call holds it: the engines and their working storage are one set for the whole process,
// so calls from several threads take turns instead of sharing them. Constant-initialised, so it
// is usable from the first call, whatever the order in which static objects are constructed.
std::mutex callMutex;

// Arguments the library can tell are bad; such a call touches nothing and prints nothing.
bool acceptableFrame(const uint8_t* pixels, int32_t width, int32_t height, const float* record) {
  if (pixels == nullptr || record == nullptr || width <= 0 || height <= 0) return false;
  // Compared before the last factor: width * height * 4 itself can pass the int64 range.
  const int64_t pixelCount = static_cast<int64_t>(width) * height;
  return pixelCount <= std::numeric_limits<int32_t>::max() / 4;
}

}  // namespace

extern "C" {

FL_EXPORT void FL_CALL Init(const char* /*argument*/) {
  try {
    const std::lock_guard<std::mutex> hold(callMutex);
    if (fl::initialised) return;
    fl::engineState().initEngines(1);
    fl::initialised = true;
  } catch (...) {
    // Left uninitialised: frame calls keep failing, and a later Init may try again.
  }
}

FL_EXPORT int32_t FL_CALL getAllPoints3d(const uint8_t* pixels, int32_t width, int32_t height, float* record) {
  if (!acceptableFrame(pixels, width, height, record)) return -1;
  try {
    const std::lock_guard<std::mutex> hold(callMutex);
    if (!fl::initialised) return -1;
    return fl::engineState().processFrame(pixels, width, height, record);
  } catch (...) {
    return -1;
  }
}

FL_EXPORT float FL_CALL getNomalizedPoints3d(const uint8_t* pixels, int32_t width, int32_t height, float* record) {
  if (!acceptableFrame(pixels, width, height, record)) return -1.0f;
  try {
    const std::lock_guard<std::mutex> hold(callMutex);
    if (!fl::initialised) return -1.0f;
    if (fl::engineState().processFrameNormalized(pixels, width, height, record) != 0) return -1.0f;
  } catch (...) {
    return -1.0f;
  }
  return record[FL_RECORD_SCORE];
}

}  // extern "C"
