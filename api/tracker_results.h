// A tracker's faces written out in the interface's layout.
#pragma once

#include <cstdint>

#include "face_tracker.h"
#include "facetracker.h"

namespace fl {

// Writes up to `capacity` of the tracked faces, the face tracked longest (the lowest id) first, and
// returns how many were written.
int32_t writeTrackedFaces(const TrackerState& state, FtFace* faces, int32_t capacity);

}  // namespace fl
