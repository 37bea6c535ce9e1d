// What a tracker is asked to do; checked by the caller before a tracker is made.
#pragma once

#include <cstdint>

namespace fl {

// The most faces one tracker follows at once.
constexpr int32_t kMaxTrackedFaces = 16;

struct OneEuroParameters {
  float minCutoff = 0.05f;        // Hz, for a face standing still
  float beta = 15.0f;             // how fast the cutoff rises with speed (in face sizes per second)
  float derivativeCutoff = 2.0f;  // Hz, for the speed estimate
};

struct TrackerSettings {
  int32_t maxFaces = 1;            // 1..kMaxTrackedFaces
  int32_t detectionInterval = 10;  // frames between detector runs while some faces are tracked
  float presenceThreshold = 0.5f;  // a face scoring below it is dropped
  float sameFaceIou = 0.5f;        // boxes overlapping by more than this are one face
  bool stillImages = false;        // every frame without history
  // A frame whose thumbnail differs from the previous frame's by more than this (mean absolute
  // difference, 0..1) starts a new shot: every face is found afresh with a new id. 1: never. Cuts
  // between photos that fill the frame measure 0.21 to 0.34; sensor noise 0.01 at most, a whole
  // frame turning 5 degrees a frame about 0.08.
  float cutThreshold = 0.15f;
  bool rotatedDetection = true;    // the detector also looks at the frame turned by 90, 180, 270
  bool smoothing = true;
  OneEuroParameters filter;
  bool pose = true;                   // the head pose of every face
  bool metricPoints = false;          // and its 468 metric points
  float verticalFovDegrees = 63.0f;   // of the pose's camera
};

}  // namespace fl
