// The canonical face in our own compact form (models/FACE_MODEL_FORMAT.md): what the pose needs of
// the published model, written at build time and embedded in the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "canonical_face_model.h"

namespace fl {

std::vector<uint8_t> writeFaceModel(const CanonicalFaceModel& model);

// Checks every count, offset and value; returns false with `error` set when the bytes are not a
// whole, sound model of this form.
bool readFaceModel(const uint8_t* data, size_t size, CanonicalFaceModel& model, std::string& error);

}  // namespace fl
