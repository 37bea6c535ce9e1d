// The tracker interface's arguments checked and turned into what the tracking code takes.
#pragma once

#include "face_tracker.h"
#include "facetracker.h"
#include "pixel_source.h"
#include "tracker_settings.h"

namespace fl {

// FT_OK and `settings` filled, or the status of the first option out of its range.
FtStatus trackerSettingsFromOptions(const FtOptions& options, TrackerSettings& settings);

// FT_OK and `source` filled, or the status of the first thing wrong with the frame (its pointer,
// its size, its format or row order, its stride, then its bytes' extent).
FtStatus pixelSourceFromFrame(const FtFrame& frame, PixelSource& source);

// A fixed text for every status.
const char* statusText(FtStatus status);

}  // namespace fl
