// One frame's outcome in the same shape for both libraries, for the JSON writer, the overlay and
// the summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flcli {

using Point3 = std::array<float, 3>;

// The nine region groups, in the order both libraries list them.
constexpr int kGroupCount = 9;
extern const char* const kGroupNames[kGroupCount];

struct FaceCrop {
  float centerX, centerY, size, rotationDegrees;
};

struct FacePose {
  std::array<float, 16> matrix;  // row-major, canonical face (cm) to camera space
  float yawDegrees, pitchDegrees, rollDegrees;
};

struct FaceResult {
  bool hasId = false;
  uint64_t id = 0;
  float score = 0.0f;
  bool hasRect = false;
  std::array<int, 4> rect{};  // exports: the face square x, y, w, h
  bool hasCrop = false;
  FaceCrop crop{};  // tracker: the rotated square the network saw
  std::vector<Point3> points;
  std::array<std::vector<Point3>, kGroupCount> groups;
  std::array<std::vector<int>, kGroupCount> groupIndices;  // where known: each group element's point
  bool hasPose = false;
  FacePose pose{};
};

enum class CoordinateFrame { AsRead, TurnedBy180 };

struct FrameResult {
  std::string engine;  // "exports" or "tracker"
  std::string call;    // the library function that produced it
  CoordinateFrame coordinates = CoordinateFrame::AsRead;
  bool normalized = false;
  int width = 0, height = 0;  // of the image the coordinates refer to
  bool failed = false;
  std::string error;    // what the library said when it failed
  bool hasReturnValue = false;
  double returnValue = 0;  // the exports' return value
  std::vector<FaceResult> faces;
  double callMilliseconds = 0;  // the library call alone
};

}  // namespace flcli
