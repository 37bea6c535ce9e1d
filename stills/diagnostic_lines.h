// The pixel path's lines on standard output ("faceRect is (...)" and one "x\ty\tz" line per point),
// byte for byte what printf gives them, gathered in one buffer and handed to stdio in one write.
#pragma once

#include <cstddef>
#include <vector>

#include "detection_box.h"
#include "point3.h"

namespace fl {

class DiagnosticLines {
 public:
  DiagnosticLines();

  // printf("faceRect is (%d, %d, %d, %d)\n", x, y, width, height).
  void addFaceSquare(const FaceRect& square);
  // printf("%f\t%f\t%f\n", x, y, z) for each point.
  void addPoints(const Point3* points, int count);
  // Hands everything added since the last write to standard output, flushes it, and starts over;
  // a write of nothing writes and flushes nothing.
  void write();

 private:
  char* room(size_t length);

  std::vector<char> buffer_;  // sized once for a whole frame's lines
  size_t used_ = 0;
};

}  // namespace fl
