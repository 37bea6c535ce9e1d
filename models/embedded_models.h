// The two networks and the canonical face model (geometry/face_model_format.h), converted at build time and linked in as read-only data.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
extern const unsigned char detectorModel[];
extern const uint64_t detectorModelSize;
extern const unsigned char landmarkModel[];
extern const uint64_t landmarkModelSize;
extern const unsigned char faceModel[];
extern const uint64_t faceModelSize;
}
