#include "diagnostic_lines.h"

#include <cstdio>

#include "fixed_decimal.h"

namespace fl {

namespace {
constexpr size_t kFaceSquareLineLength = 80;  // "faceRect is (" + four int32 + separators, 65
constexpr size_t kPointLineLength = 3 * kFixedDecimalMaxLength + 3;
}  // namespace

DiagnosticLines::DiagnosticLines() : buffer_(kFaceSquareLineLength + kLandmarkCount * kPointLineLength) {}

char* DiagnosticLines::room(size_t length) {
  // More than one frame's lines between writes: grow rather than cut a line.
  if (buffer_.size() - used_ < length) buffer_.resize(used_ + length + buffer_.size());
  return buffer_.data() + used_;
}

void DiagnosticLines::addFaceSquare(const FaceRect& square) {
  char* out = room(kFaceSquareLineLength);
  const int length = std::snprintf(out, kFaceSquareLineLength, "faceRect is (%d, %d, %d, %d)\n", square.x, square.y,
                                   square.width, square.height);
  if (length > 0) used_ += static_cast<size_t>(length);
}

void DiagnosticLines::addPoints(const Point3* points, int count) {
  for (int i = 0; i < count; ++i) {
    char* const start = room(kPointLineLength);
    char* out = appendFixed(points[i].x, start);
    *out++ = '\t';
    out = appendFixed(points[i].y, out);
    *out++ = '\t';
    out = appendFixed(points[i].z, out);
    *out++ = '\n';
    used_ += static_cast<size_t>(out - start);
  }
}

void DiagnosticLines::write() {
  if (used_ == 0) return;
  std::fwrite(buffer_.data(), 1, used_, stdout);
  // Flushed before the call returns: a host that points file descriptor 1 elsewhere around the
  // call must not find the tail of these lines in its own output once it has put it back.
  std::fflush(stdout);
  used_ = 0;
}

}  // namespace fl
