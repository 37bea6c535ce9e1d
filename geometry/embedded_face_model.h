// The canonical face linked into the library, read once on first use.
#pragma once

#include <string>

#include "canonical_face_model.h"

namespace fl {

// The model, or null with `error` (when not null) saying why the embedded bytes were refused.
// Safe to call from several threads.
const CanonicalFaceModel* embeddedFaceModel(std::string* error = nullptr);

}  // namespace fl
