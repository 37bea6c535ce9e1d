/*
 * Decodes protocol-buffers wire bytes by hand into a CanonicalFaceModel, with one WireReader per
 * message and all of them indexing the same buffer. The top-level loop gets a nested message's
 * bounds from lengthDelimited, which also moves the outer reader past it, and hands them to
 * readMesh or readWeightedLandmark. A failure is written once to the caller's error string and
 * travels up as false. Vertex floats and indices gather in temporary vectors and enter the model
 * only after the checks that need the whole message, while weights are stored as they are met.
 */
#include "canonical_model_proto.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace fl {
namespace {

// The low three bits of a tag. Types without an entry here still come out of tag() as plain
// numbers and end in wrongField.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

constexpr int kFloatsPerVertex = 5;  // x y z u v
// A bound on the index buffer so that a damaged count cannot make the reader allocate without end:
// far above the published mesh's 2,694 indices.
constexpr size_t kMaxIndices = 65536;

// Reads one message's bytes [begin, end) of the whole buffer; offsets in errors are from the start
// of the whole buffer.
class WireReader {
 public:
  // Needs begin <= end, with both inside data. The bytes and the error string are referenced, not
  // copied, so they must outlive the reader.
  WireReader(const uint8_t* data, size_t begin, size_t end, std::string& error)
      : data_(data), position_(begin), end_(end), error_(error) {}

  bool atEnd() const { return position_ >= end_; }
  size_t position() const { return position_; }

  // Takes seven bits per byte, lowest group first, until a byte has its top bit clear: 0x96 0x01
  // gives 22 + (1 << 7) = 150. Errors name the varint's first byte, not the one that broke it.
  bool varint(uint64_t& value) {
    const size_t start = position_;
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (position_ >= end_) return fail(start, "a varint runs past the end of its message");
      const uint8_t byte = data_[position_++];
      // The tenth byte may only carry the top bit of a 64-bit value.
      if (shift == 63 && byte > 1) return fail(start, "a varint overflows 64 bits");
      // Widened before the shift, because the later groups move by more bits than an int holds.
      value |= uint64_t(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return fail(start, "a varint overflows 64 bits");
  }

  // The key is the field number above three bits of wire type: 0x1d is 29, so field 3 with type 5.
  // Keys above 32 bits are refused first, so the casts lose nothing; field number 0 is not valid
  // in protocol buffers.
  bool tag(uint32_t& field, uint32_t& wireType) {
    const size_t start = position_;
    uint64_t key = 0;
    if (!varint(key)) return false;
    if (key > 0xffffffffu || (key >> 3) == 0) return fail(start, "a field tag is out of range");
    field = uint32_t(key >> 3);
    wireType = uint32_t(key & 7);
    return true;
  }

  bool fixed32Float(float& value) {
    // position_ never passes end_, so this unsigned difference cannot wrap.
    if (end_ - position_ < 4) return fail(position_, "a float runs past the end of its message");
    // Assembled byte by byte from little-endian order, so the result does not depend on the host's
    // byte order or on alignment.
    const uint32_t bits = uint32_t(data_[position_]) | uint32_t(data_[position_ + 1]) << 8 |
                          uint32_t(data_[position_ + 2]) << 16 | uint32_t(data_[position_ + 3]) << 24;
    std::memcpy(&value, &bits, 4);
    position_ += 4;
    if (!std::isfinite(value)) return fail(position_ - 4, "a float is not finite");
    return true;
  }

  // The bounds [begin, end) of a length-delimited field's contents, which are then skipped.
  bool lengthDelimited(size_t& begin, size_t& end) {
    const size_t start = position_;
    uint64_t length = 0;
    if (!varint(length)) return false;
    // Compared with the bytes left, since position_ + length could wrap for a huge length. Passing
    // this also means the cast to size_t below keeps the full value.
    if (length > end_ - position_) return fail(start, "a message length reaches past the end of the data");
    begin = position_;
    end = position_ + size_t(length);
    position_ = end;
    return true;
  }

  // Returns false in every case so that callers can report and leave in one statement.
  bool fail(size_t offset, const std::string& what) {
    error_ = "canonical face model: " + what + " (byte " + std::to_string(offset) + ")";
    return false;
  }

  bool wrongField(size_t offset, const char* message, uint32_t field, uint32_t wireType) {
    return fail(offset, std::string("field ") + std::to_string(field) + " with wire type " + std::to_string(wireType) +
                            " does not belong in the " + message);
  }

 private:
  const uint8_t* data_;
  size_t position_;
  size_t end_;
  std::string& error_;
};

// Accepts the fields in any order and appends to both buffers; whether they are complete is left
// to the caller. An absent vertex or primitive type passes as 0. Floats and indices must come one
// per tag, so a packed array (wire type 2) is refused.
bool readMesh(const uint8_t* data, size_t begin, size_t end, std::vector<float>& vertexBuffer,
              std::vector<uint32_t>& indices, std::string& error) {
  WireReader in(data, begin, end, error);
  while (!in.atEnd()) {
    const size_t fieldStart = in.position();
    uint32_t field = 0, wireType = 0;
    if (!in.tag(field, wireType)) return false;
    if ((field == 1 || field == 2) && wireType == kVarint) {
      uint64_t value = 0;
      if (!in.varint(value)) return false;
      if (value != 0) {
        return in.fail(fieldStart,
                       field == 1 ? "the vertex type is not x y z u v (0)" : "the primitive type is not triangles (0)");
      }
    } else if (field == 3 && wireType == kFixed32) {
      float value = 0.0f;
      if (!in.fixed32Float(value)) return false;
      // Tested before the push, so the buffer stops at 468 * 5 = 2340 floats.
      if (vertexBuffer.size() >= size_t(kCanonicalVertexCount) * kFloatsPerVertex) {
        return in.fail(fieldStart, "the vertex buffer holds more than 468 vertices");
      }
      vertexBuffer.push_back(value);
    } else if (field == 4 && wireType == kVarint) {
      uint64_t value = 0;
      if (!in.varint(value)) return false;
      // Keeping indices below 468 is also what lets the caller narrow them to uint16_t without
      // loss.
      if (value >= uint64_t(kCanonicalVertexCount))
        return in.fail(fieldStart, "a triangle index is past the last vertex");
      if (indices.size() >= kMaxIndices) return in.fail(fieldStart, "the index buffer is implausibly long");
      indices.push_back(uint32_t(value));
    } else {
      return in.wrongField(fieldStart, "mesh", field, wireType);
    }
  }
  return true;
}

// Both fields are required, in either order; if one is repeated, the last value stands.
bool readWeightedLandmark(const uint8_t* data, size_t begin, size_t end, uint32_t& id, float& weight,
                          std::string& error) {
  WireReader in(data, begin, end, error);
  bool haveId = false, haveWeight = false;
  while (!in.atEnd()) {
    const size_t fieldStart = in.position();
    uint32_t field = 0, wireType = 0;
    if (!in.tag(field, wireType)) return false;
    if (field == 1 && wireType == kVarint) {
      uint64_t value = 0;
      if (!in.varint(value)) return false;
      if (value >= uint64_t(kCanonicalVertexCount))
        return in.fail(fieldStart, "a weighted landmark's id is past the last vertex");
      id = uint32_t(value);
      haveId = true;
    } else if (field == 2 && wireType == kFixed32) {
      if (!in.fixed32Float(weight)) return false;
      // Zero has to be refused too: in the model it means that the vertex is left out of the fit,
      // and the caller's duplicate check relies on it.
      if (!(weight > 0.0f)) return in.fail(fieldStart, "a landmark weight is not positive");
      haveWeight = true;
    } else {
      return in.wrongField(fieldStart, "weighted landmark", field, wireType);
    }
  }
  if (!haveId || !haveWeight) {
    return in.fail(begin, haveId ? "a weighted landmark has no weight" : "a weighted landmark has no id");
  }
  return true;
}

}  // namespace

bool readCanonicalModelProto(const uint8_t* data, size_t size, CanonicalFaceModel& model, std::string& error) {
  // Resets all weights to zero, which the loop below reads as "not weighted yet".
  model = CanonicalFaceModel{};
  if (data == nullptr || size == 0) {
    error = "canonical face model: the data is empty";
    return false;
  }
  WireReader in(data, 0, size, error);
  std::vector<float> vertexBuffer;
  std::vector<uint32_t> indices;
  bool haveMesh = false, haveSource = false;
  int weightedCount = 0;
  while (!in.atEnd()) {
    const size_t fieldStart = in.position();
    uint32_t field = 0, wireType = 0;
    if (!in.tag(field, wireType)) return false;
    if (field == 1 && wireType == kLengthDelimited) {
      // Protocol buffers would merge a repeated message, which here would append to the same
      // buffers; a second mesh is refused instead.
      if (haveMesh) return in.fail(fieldStart, "a second mesh");
      size_t begin = 0, end = 0;
      if (!in.lengthDelimited(begin, end)) return false;
      if (!readMesh(data, begin, end, vertexBuffer, indices, error)) return false;
      haveMesh = true;
    } else if (field == 2 && wireType == kLengthDelimited) {
      size_t begin = 0, end = 0;
      if (!in.lengthDelimited(begin, end)) return false;
      uint32_t id = 0;
      float weight = 0.0f;
      if (!readWeightedLandmark(data, begin, end, id, weight, error)) return false;
      if (model.weights[id] != 0.0f) return in.fail(fieldStart, "vertex " + std::to_string(id) + " is weighted twice");
      model.weights[id] = weight;
      ++weightedCount;
    } else if (field == 3 && wireType == kVarint) {
      uint64_t value = 0;
      if (!in.varint(value)) return false;
      if (value != 1) return in.fail(fieldStart, "the input source is not the face-mesh network's points (1)");
      haveSource = true;
    } else {
      return in.wrongField(fieldStart, "model", field, wireType);
    }
  }
  // Fields may come in any order, so what is missing or incomplete shows only once the loop has
  // ended. These errors give the buffer's size as their offset.
  if (!haveMesh) return in.fail(size, "there is no mesh");
  if (!haveSource) return in.fail(size, "the input source is missing");
  if (vertexBuffer.size() != size_t(kCanonicalVertexCount) * kFloatsPerVertex) {
    return in.fail(size,
                   "the vertex buffer holds " + std::to_string(vertexBuffer.size()) + " floats, not 468 vertices of 5");
  }
  if (indices.empty() || indices.size() % 3 != 0) {
    return in.fail(
        size, "the index buffer holds " + std::to_string(indices.size()) + " indices, not a whole number of triangles");
  }
  // Ids cannot repeat, so this counts distinct vertices; fewer than three points cannot fix a
  // rotation in space.
  if (weightedCount < 3) return in.fail(size, "fewer than three weighted landmarks");
  for (int v = 0; v < kCanonicalVertexCount; ++v) {
    // Copies x y z and drops u v: vertex 2 takes floats 10 to 12 and skips 13 and 14.
    for (int k = 0; k < 3; ++k) model.vertices[v][k] = vertexBuffer[size_t(v) * kFloatsPerVertex + k];
  }
  model.triangles.resize(indices.size() / 3);
  for (size_t t = 0; t < model.triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) model.triangles[t][k] = uint16_t(indices[t * 3 + k]);
  }
  error.clear();
  return true;
}

}  // namespace fl
