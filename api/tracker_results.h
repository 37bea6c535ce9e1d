// A tracker's faces written out in the interface's layout.
#pragma once

#include <cstdint>

#include "face_tracker.h"
#include "facetracker.h"

namespace fl {

// Writes up to `capacity` of the tracked faces, best score first (older id first on a tie), and
// returns how many were written.
int32_t writeTrackedFaces(const TrackerState& state, FtFace* faces, int32_t capacity);

}  // namespace fl
