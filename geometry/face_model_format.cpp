/*
 * Writes the canonical face as a flat little-endian byte string and reads it back. A 24-byte
 * header with the counts is followed by the vertices, the id and weight pairs of the weighted
 * vertices, and the triangles as 16-bit indices. readFaceModel proves the total size from the
 * counts before it walks the body, so its pointer needs no bounds checks on the way. Any change of
 * layout has to be made in both functions and in the size formula.
 */
#include "face_model_format.h"

#include <cmath>
#include <cstring>

namespace fl {
namespace {

constexpr char kMagic[4] = {'F', 'L', 'F', 'G'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 24;
// 21845 triangles, the most that fit within the 65536 indices the protocol-buffers reader allows.
constexpr uint32_t kMaxTriangles = 65536 / 3;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void putF32(std::vector<uint8_t>& out, float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  putU32(out, bits);
}

uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
float getF32(const uint8_t* p) {
  const uint32_t bits = getU32(p);
  float f = 0.0f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool fail(std::string& error, const std::string& what) {
  error = "face model: " + what;
  return false;
}

}  // namespace

std::vector<uint8_t> writeFaceModel(const CanonicalFaceModel& model) {
  std::vector<uint8_t> out;
  for (char c : kMagic) out.push_back(uint8_t(c));
  putU32(out, kVersion);
  // Counted ahead because the header precedes the entries. The test must match the one in the loop
  // below, or the reader finds a size that disagrees with the counts.
  uint32_t weighted = 0;
  for (float w : model.weights) weighted += w > 0.0f ? 1 : 0;
  putU32(out, kCanonicalVertexCount);
  putU32(out, weighted);
  putU32(out, uint32_t(model.triangles.size()));
  putU32(out, 0);
  for (const auto& v : model.vertices) {
    for (float c : v) putF32(out, c);
  }
  for (uint32_t id = 0; id < uint32_t(kCanonicalVertexCount); ++id) {
    if (model.weights[id] > 0.0f) {
      putU32(out, id);
      putF32(out, model.weights[id]);
    }
  }
  for (const auto& t : model.triangles) {
    for (uint16_t i : t) putU16(out, i);
  }
  return out;
}

bool readFaceModel(const uint8_t* data, size_t size, CanonicalFaceModel& model, std::string& error) {
  model = CanonicalFaceModel{};
  if (data == nullptr || size < kHeaderSize) return fail(error, "shorter than its header");
  if (std::memcmp(data, kMagic, 4) != 0) return fail(error, "not this form (wrong magic)");
  if (getU32(data + 4) != kVersion) return fail(error, "version " + std::to_string(getU32(data + 4)) + " is not 1");
  const uint32_t vertexCount = getU32(data + 8);
  const uint32_t weightedCount = getU32(data + 12);
  const uint32_t triangleCount = getU32(data + 16);
  if (vertexCount != uint32_t(kCanonicalVertexCount)) return fail(error, "the vertex count is not 468");
  if (weightedCount < 3 || weightedCount > vertexCount)
    return fail(error, "the weighted landmark count is out of range");
  if (triangleCount == 0 || triangleCount > kMaxTriangles) return fail(error, "the triangle count is out of range");
  if (getU32(data + 20) != 0) return fail(error, "the reserved word is not 0");
  // For 3 weighted vertices and 1 triangle this is 24 + 5616 + 24 + 6 = 5670 bytes. The counts are
  // bounded above, so the sum stays small.
  const size_t expected =
      kHeaderSize + size_t(vertexCount) * 12 + size_t(weightedCount) * 8 + size_t(triangleCount) * 6;
  if (size != expected) {
    return fail(error, std::to_string(size) + " bytes where the counts make " + std::to_string(expected));
  }
  const uint8_t* p = data + kHeaderSize;
  for (auto& v : model.vertices) {
    for (float& c : v) {
      c = getF32(p);
      p += 4;
      if (!std::isfinite(c)) return fail(error, "a vertex coordinate is not finite");
    }
  }
  for (uint32_t i = 0; i < weightedCount; ++i, p += 8) {
    const uint32_t id = getU32(p);
    const float w = getF32(p + 4);
    if (id >= vertexCount) return fail(error, "a weighted landmark's id is past the last vertex");
    // The negated comparison catches NaN as well; infinity needs the second test.
    if (!(w > 0.0f) || !std::isfinite(w)) return fail(error, "a landmark weight is not a positive number");
    // The weights were zeroed at the start and zero is never stored, so a nonzero entry means this
    // id has already been read.
    if (model.weights[id] != 0.0f) return fail(error, "a vertex is weighted twice");
    model.weights[id] = w;
  }
  model.triangles.resize(triangleCount);
  for (auto& t : model.triangles) {
    for (uint16_t& i : t) {
      i = getU16(p);
      p += 2;
      if (i >= vertexCount) return fail(error, "a triangle index is past the last vertex");
    }
  }
  // Clears any message left in the caller's string, so success always comes with an empty error.
  error.clear();
  return true;
}

}  // namespace fl
