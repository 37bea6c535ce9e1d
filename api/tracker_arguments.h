// The tracker interface's arguments checked and turned into what the tracking code takes.
#pragma once

#include "face_tracker.h"
#include "facetracker.h"
#include "pixel_source.h"
#include "tracker_settings.h"

namespace fl {

// What was wrong with a refused option: its name, its value and what it may be, in the command
// line's words ("max_faces: value 0 not in range 1 to 16").
struct OptionRefusal {
  char text[192] = "";
};

// Whether `structSize` is that of a version of FtOptions this library reads.
bool optionsSizeKnown(uint32_t structSize);

// FT_OK and `settings` filled, or FT_ERROR_BAD_OPTIONS with the first option out of its range
// described in `refusal`.
FtStatus trackerSettingsFromOptions(const FtOptions& options, TrackerSettings& settings, OptionRefusal& refusal);

// FT_OK and `source` filled, or the status of the first thing wrong with the frame (its pointer,
// its size, its format or row order, its stride, then its bytes' extent).
FtStatus pixelSourceFromFrame(const FtFrame& frame, PixelSource& source);

// A fixed text for every status; "unknown status" for any other number.
const char* statusText(int32_t status);

}  // namespace fl
