// Reads the canonical face model as published: a protocol-buffers message (proto2 wire format).
//   top level: 1 = mesh (message, once), 2 = weighted landmark (message, repeated),
//              3 = input source (varint; 1 = points of the face-mesh network)
//   mesh: 1 = vertex type (0 = x y z u v per vertex), 2 = primitive type (0 = triangles),
//         3 = one float of the vertex buffer (fixed32, repeated), 4 = one index (varint, repeated)
//   weighted landmark: 1 = vertex id (varint), 2 = weight (fixed32 float, > 0)
// Only these fields are accepted, each with its own wire type; anything else means the bytes are
// not this model, and the reader says what it found where. No input makes it read outside the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "canonical_face_model.h"

namespace fl {

// Fills `model` and returns true, or returns false with `error` saying what is wrong and at which
// byte offset; `model` is then unspecified.
bool readCanonicalModelProto(const uint8_t* data, size_t size, CanonicalFaceModel& model, std::string& error);

}  // namespace fl
