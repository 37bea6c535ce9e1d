// The two readers of the canonical face: the published protocol-buffers file (build time) and our
// compact form (load time). Damaged and foreign inputs are refused with a message naming the
// fault; every input is handed over in a buffer of exactly its size, so the sanitizer builds catch
// any read past its end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canonical_model_proto.h"
#include "embedded_face_model.h"
#include "embedded_models.h"
#include "emulator.h"
#include "face_model_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A path that can't be opened gives an empty vector, not an error, so callers that loop over the
// contents assert that they got some.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Drops the model it reads and keeps only the verdict and the message, which is what the refusal
// tests compare.
bool readProto(const Bytes& bytes, std::string& error) {
  fl::CanonicalFaceModel model;
  // A copy of exactly this size: a read past the end is a heap overflow under the sanitizers.
  const Bytes exact(bytes);
  // An empty vector's data() may or may not be null, so the empty input is pinned to a null
  // pointer with size 0.
  return fl::readCanonicalModelProto(exact.empty() ? nullptr : exact.data(), exact.size(), model, error);
}

// Writers of the wire format, for building damaged models field by field.
void varint(Bytes& out, uint64_t v) {
  // The body runs before the test, so zero still comes out as one byte, as the wire format needs.
  do {
    // Seven bits a byte, lowest first, with the top bit set while more follow: 300 leaves 0x2c
    // with 2 still to come, so it is written as 0xac 0x02.
    out.push_back(uint8_t((v & 0x7f) | (v >= 0x80 ? 0x80 : 0)));
    v >>= 7;
  } while (v != 0);
}
// The field number sits above three bits of wire type: field 3 with type 5 is 3 * 8 + 5 = 29.
// Nothing is checked here, so the tests can write field 0 or a group tag.
void tag(Bytes& out, uint32_t field, uint32_t wireType) { varint(out, uint64_t(field) << 3 | wireType); }
// Shifting the bits out low byte first gives the wire order whatever the host's order is: 1.0f,
// 0x3f800000, becomes 00 00 80 3f.
void fixed32(Bytes& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}
// The length is taken from the finished body, so damage inside a nested message has to be in the
// body before this call. An empty body still writes its tag and a zero length.
void message(Bytes& out, uint32_t field, const Bytes& body) {
  tag(out, field, 2);
  varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// A model as the parts of its message; build() encodes it.
struct ModelParts {
  // Zero is the accepted value of both types; the damage table sets each to 1 to have it refused.
  uint64_t vertexType = 0, primitiveType = 0;
  // Five floats a vertex, 2340 in all, so removing one leaves the 2339 that the "vertex short" row
  // expects in its message.
  std::vector<float> vertexBuffer = std::vector<float>(468 * 5, 1.0f);
  // Kept at 64 bits so that a row can store an index far beyond what a vertex number needs and
  // have it encoded whole.
  std::vector<uint64_t> indices;
  // Pairs of vertex id and weight, each encoded as a landmark message of its own.
  std::vector<std::pair<uint64_t, float>> weights;
  // When false the field is left out altogether, which the reader must tell apart from a field
  // with a wrong value.
  bool withSource = true;
  uint64_t source = 1;
  // The mesh's extra bytes are counted in the mesh's length, while those of the whole message
  // stand at the very end of the buffer. A value cut short therefore meets the mesh's end in one
  // case and the end of the input in the other.
  Bytes meshTail, tail;  // raw bytes appended to the mesh and to the whole message

  // The defaults must form a model the reader accepts, or a refusal would say nothing about the
  // damage. Thirty indices make ten triangles, the largest index being 29 * 7 = 203, and three
  // weights are the fewest allowed, so dropping one crosses the limit.
  ModelParts() {
    for (uint64_t i = 0; i < 30; ++i) indices.push_back(i * 7 % 468);
    weights.emplace_back(0, 1.0f);
    weights.emplace_back(1, 0.5f);
    weights.emplace_back(100, 0.25f);
  }
  Bytes build() const {
    Bytes mesh;
    tag(mesh, 1, 0), varint(mesh, vertexType);
    tag(mesh, 2, 0), varint(mesh, primitiveType);
    // Each float carries its own tag; the packed form, one length-delimited run of floats, is
    // among the encodings the reader is expected to refuse.
    for (float f : vertexBuffer) tag(mesh, 3, 5), fixed32(mesh, f);
    for (uint64_t i : indices) tag(mesh, 4, 0), varint(mesh, i);
    // Has to come before the mesh is wrapped below, because the wrapping fixes its length.
    mesh.insert(mesh.end(), meshTail.begin(), meshTail.end());
    Bytes out;
    message(out, 1, mesh);
    for (auto [id, w] : weights) {
      Bytes landmark;
      tag(landmark, 1, 0), varint(landmark, id);
      tag(landmark, 2, 5), fixed32(landmark, w);
      message(out, 2, landmark);
    }
    // The comma keeps both calls under the condition; as two statements the value would be written
    // even without its tag.
    if (withSource) tag(out, 3, 0), varint(out, source);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
};

TEST(CanonicalModelProto, ReadsThePublishedModel) {
  const Bytes bytes = readFile(FL_FACE_MODEL_BINARYPB_PATH);
  // Pins the exact file, since the figures below hold for this one only.
  ASSERT_EQ(bytes.size(), 19376u);
  fl::CanonicalFaceModel model;
  std::string error;
  ASSERT_TRUE(fl::readCanonicalModelProto(bytes.data(), bytes.size(), model, error)) << error;
  EXPECT_NEAR(model.vertices[0][0], 0.0f, 1e-4f);
  EXPECT_NEAR(model.vertices[0][1], -3.406f, 1e-3f);
  EXPECT_NEAR(model.vertices[0][2], 5.980f, 1e-3f);
  // The bounding box over the vertices catches swapped axes, a wrong stride or a shifted start,
  // which a look at vertex 0 alone could miss.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const auto& v : model.vertices) {
    for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], v[k]), hi[k] = std::fmax(hi[k], v[k]);
  }
  const float expectedLo[3] = {-7.74f, -9.40f, -2.44f}, expectedHi[3] = {7.74f, 8.26f, 7.59f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lo[k], expectedLo[k], 0.01f);
    EXPECT_NEAR(hi[k], expectedHi[k], 0.01f);
  }
  // Weights are held per vertex, with zero for a vertex that has none, so the positive ones are
  // counted instead of taking the array's size.
  int weighted = 0;
  for (float w : model.weights) weighted += w > 0.0f;
  EXPECT_EQ(weighted, 33);
  EXPECT_EQ(model.triangles.size(), 898u);
}

TEST(CanonicalModelProto, RefusesEveryTruncation) {
  const Bytes bytes = readFile(FL_FACE_MODEL_BINARYPB_PATH);
  // With no bytes the loop below would not run once and the test would pass without checking
  // anything.
  ASSERT_FALSE(bytes.empty());
  // Every length near both ends, every 13th in between.
  for (size_t length = 0; length < bytes.size(); length += (length < 256 || length + 256 > bytes.size()) ? 1 : 13) {
    // Declared afresh for each length, so a message left from the previous one can't satisfy the
    // check on the prefix.
    std::string error;
    // A cut between two outer fields leaves bytes that parse cleanly; there the refusal has to
    // come from noticing what is absent.
    EXPECT_FALSE(readProto(Bytes(bytes.begin(), bytes.begin() + length), error)) << length;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the prefix.
    EXPECT_EQ(error.rfind("canonical face model: ", 0), 0u) << length << ": " << error;
  }
}

TEST(CanonicalModelProto, RefusesDamagedModels) {
  struct Damage {
    const char* what;
    std::function<void(ModelParts&)> apply;
    // A part of the expected message, or null when the model must be accepted.
    const char* message;
  };
  // The "nothing" row is the control: it shows that the undamaged parts load, so each other row
  // fails for its own change. Several rows sit right at a limit, such as index 468, one past the
  // last vertex, 467.
  const Damage damages[] = {
      {"nothing", [](ModelParts&) {}, nullptr},
      {"vertex short", [](ModelParts& m) { m.vertexBuffer.pop_back(); }, "2339 floats, not 468 vertices"},
      {"vertex long", [](ModelParts& m) { m.vertexBuffer.push_back(0.0f); }, "more than 468 vertices"},
      {"no vertices", [](ModelParts& m) { m.vertexBuffer.clear(); }, "0 floats"},
      {"part triangle", [](ModelParts& m) { m.indices.pop_back(); }, "not a whole number of triangles"},
      {"no triangles", [](ModelParts& m) { m.indices.clear(); }, "not a whole number of triangles"},
      {"index past end", [](ModelParts& m) { m.indices[4] = 468; }, "triangle index is past the last vertex"},
      {"huge index", [](ModelParts& m) { m.indices[4] = ~uint64_t(0); }, "triangle index is past the last vertex"},
      {"id past end", [](ModelParts& m) { m.weights[1].first = 468; }, "id is past the last vertex"},
      {"id twice", [](ModelParts& m) { m.weights[2].first = 0; }, "weighted twice"},
      {"zero weight", [](ModelParts& m) { m.weights[1].second = 0.0f; }, "weight is not positive"},
      {"negative weight", [](ModelParts& m) { m.weights[1].second = -1.0f; }, "weight is not positive"},
      {"nan weight", [](ModelParts& m) { m.weights[1].second = std::nanf(""); }, "not finite"},
      {"infinite vertex", [](ModelParts& m) { m.vertexBuffer[9] = INFINITY; }, "not finite"},
      {"two weights", [](ModelParts& m) { m.weights.pop_back(); }, "fewer than three weighted landmarks"},
      {"vertex type", [](ModelParts& m) { m.vertexType = 1; }, "vertex type is not x y z u v"},
      {"primitive type", [](ModelParts& m) { m.primitiveType = 1; }, "primitive type is not triangles"},
      {"other source", [](ModelParts& m) { m.source = 2; }, "input source is not"},
      {"no source", [](ModelParts& m) { m.withSource = false; }, "input source is missing"},
      {"second mesh", [](ModelParts& m) { message(m.tail, 1, {}); }, "a second mesh"},
      {"unknown field", [](ModelParts& m) { tag(m.tail, 9, 0), varint(m.tail, 1); },
       "field 9 with wire type 0 does not belong in the model"},
      {"field zero", [](ModelParts& m) { tag(m.tail, 0, 0), varint(m.tail, 1); }, "field tag is out of range"},
      {"huge field", [](ModelParts& m) { varint(m.tail, uint64_t(1) << 40); }, "field tag is out of range"},
      {"group", [](ModelParts& m) { tag(m.tail, 2, 3); }, "field 2 with wire type 3"},
      {"packed floats", [](ModelParts& m) { message(m.meshTail, 3, Bytes(8, 0)); },
       "field 3 with wire type 2 does not belong in the mesh"},
      {"float as fixed64", [](ModelParts& m) { tag(m.meshTail, 3, 1); },
       "field 3 with wire type 1 does not belong in the mesh"},
      {"index as float", [](ModelParts& m) { tag(m.meshTail, 4, 5), fixed32(m.meshTail, 1.0f); },
       "field 4 with wire type 5"},
      {"varint of 11 bytes",
       [](ModelParts& m) {
         tag(m.tail, 3, 0);
         // Ten bytes that each announce another make 70 bits before the eleventh is reached, more
         // than a 64-bit value can take.
         m.tail.insert(m.tail.end(), 10, 0xff);
         m.tail.push_back(0x01);
       },
       "overflows 64 bits"},
      {"tenth byte too big",
       [](ModelParts& m) {
         tag(m.tail, 3, 0);
         // Nine bytes carry 63 bits, leaving room in the tenth for bit 63 alone; the 0x02 that
         // follows would set bit 64.
         m.tail.insert(m.tail.end(), 9, 0x80);
         m.tail.push_back(0x02);
       },
       "overflows 64 bits"},
      {"varint cut",
       [](ModelParts& m) {
         tag(m.tail, 3, 0);
         // The top bit promises another byte, but this is the last one of the input.
         m.tail.push_back(0x80);
       },
       "varint runs past the end"},
      {"long length",
       [](ModelParts& m) {
         tag(m.tail, 2, 2);
         // Five bytes are declared and one follows.
         varint(m.tail, 5);
         m.tail.push_back(8);
       },
       "length reaches past the end"},
      {"huge length",
       [](ModelParts& m) {
         tag(m.tail, 2, 2);
         // A bound worked out as position plus length would wrap round to a small number here, so
         // this row tells a comparison with the bytes left from such a sum.
         varint(m.tail, ~uint64_t(0));
       },
       "length reaches past the end"},
      {"float cut",
       [](ModelParts& m) {
         tag(m.meshTail, 3, 5);
         // One byte of four, at the end of the mesh. Landmark messages follow it in the buffer, so
         // the reader must stop at the mesh's end and not borrow their bytes.
         m.meshTail.push_back(0);
       },
       "float runs past the end"},
  };
  for (const Damage& d : damages) {
    // New parts for each row, so damages don't pile up.
    ModelParts parts;
    d.apply(parts);
    std::string error;
    const bool ok = readProto(parts.build(), error);
    if (d.message == nullptr) {
      EXPECT_TRUE(ok) << d.what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << d.what;
      EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
    }
  }
  // A landmark message with a field missing.
  for (int keep = 1; keep <= 2; ++keep) {
    // The value of keep is the number of the one field written: 1 leaves an id without a weight, 2
    // a weight without an id. Id 5 is not among the default weights, so it can't be refused as a
    // duplicate instead.
    ModelParts parts;
    Bytes landmark;
    if (keep == 1) tag(landmark, 1, 0), varint(landmark, 5);
    if (keep == 2) tag(landmark, 2, 5), fixed32(landmark, 1.0f);
    message(parts.tail, 2, landmark);
    std::string error;
    EXPECT_FALSE(readProto(parts.build(), error));
    EXPECT_NE(error.find(keep == 1 ? "has no weight" : "has no id"), std::string::npos) << error;
  }
}

TEST(CanonicalModelProto, RefusesForeignBytes) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"zeros", Bytes(4096, 0)},
      {"text", Bytes({'h', 'e', 'a', 'd', ' ', 'p', 'o', 's', 'e', '\n'})},
      {"png", Bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'})},
      {"photo", readFile(std::string(FL_PHOTOS_DIR) + "/1.jpg")},
      {"network", readFile(FL_LANDMARK_FLM)},
      {"compact form", Bytes(faceModel, faceModel + faceModelSize)},
  };
  // A fixed seed gives the same noise on each run, so a failure named by its number can be
  // repeated.
  std::mt19937 random(3);
  for (int n = 0; n < 200; ++n) {
    // Lengths run from 1 to 4096; the empty input has its own entry above.
    Bytes noise(1 + random() % 4096);
    for (uint8_t& b : noise) b = uint8_t(random());
    inputs.emplace_back("noise " + std::to_string(n), noise);
  }
  for (const auto& [name, bytes] : inputs) {
    std::string error;
    EXPECT_FALSE(readProto(bytes, error)) << name;
    EXPECT_EQ(error.rfind("canonical face model: ", 0), 0u) << name << ": " << error;
  }
}

TEST(FaceModelFormat, EmbeddedModelIsThePublishedOne) {
  std::string error;
  const fl::CanonicalFaceModel* embedded = fl::embeddedFaceModel(&error);
  ASSERT_NE(embedded, nullptr) << error;
  const Bytes bytes = readFile(FL_FACE_MODEL_BINARYPB_PATH);
  fl::CanonicalFaceModel published;
  ASSERT_TRUE(fl::readCanonicalModelProto(bytes.data(), bytes.size(), published, error)) << error;
  // Exact comparison, with no tolerance: the compact form must keep the floats bit for bit.
  EXPECT_EQ(embedded->vertices, published.vertices);
  EXPECT_EQ(embedded->weights, published.weights);
  EXPECT_EQ(embedded->triangles, published.triangles);
  // Also compares the bytes, so a change to the writer's layout fails here until the embedded
  // array is generated again.
  EXPECT_EQ(fl::writeFaceModel(published), Bytes(faceModel, faceModel + faceModelSize));
}

TEST(FaceModelFormat, RefusesDamagedCompactModels) {
  const Bytes good(faceModel, faceModel + faceModelSize);
  // The compact counterpart of readProto, with the same exact-size copy and null pointer for empty
  // input.
  const auto readCompact = [](const Bytes& bytes, std::string& error) {
    fl::CanonicalFaceModel model;
    const Bytes exact(bytes);
    return fl::readFaceModel(exact.empty() ? nullptr : exact.data(), exact.size(), model, error);
  };
  std::string error;
  // The control for the table below: the untouched bytes load, so the refusals come from the
  // edits.
  ASSERT_TRUE(readCompact(good, error)) << error;
  // The step grows with the length: each length up to 64 is tried, then every second one up to
  // 128, then every third, which keeps the header densely covered.
  for (size_t length = 0; length < good.size(); length += 1 + length / 64) {
    EXPECT_FALSE(readCompact(Bytes(good.begin(), good.begin() + length), error)) << length;
  }
  Bytes longer = good;
  // One byte too many is refused as well, so the size must match the counts exactly.
  longer.push_back(0);
  EXPECT_FALSE(readCompact(longer, error));

  const auto u32At = [](Bytes& b, size_t offset, uint32_t v) { std::memcpy(&b[offset], &v, 4); };
  // A 24-byte header, then 12 bytes a vertex, puts the weights at 24 + 5616 = 5640; 33 entries of
  // 8 bytes, id then weight, put the triangles at 5904. These offsets must follow a change of
  // layout, or the edits below would hit other fields.
  const size_t weightsAt = 24 + 468 * 12, trianglesAt = weightsAt + 33 * 8;
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    const char* message;
  };
  // Counts changed by one still look plausible and are caught by the total size, while the huge
  // triangle count must fail on its own bound. The last row writes d4 01, low byte first, which is
  // 0x01d4 = 468, over the sixth index.
  const Damage damages[] = {
      {"magic", [](Bytes& b) { b[0] = 'X'; }, "wrong magic"},
      {"version", [&](Bytes& b) { u32At(b, 4, 2); }, "version 2"},
      {"vertex count", [&](Bytes& b) { u32At(b, 8, 467); }, "vertex count"},
      {"weight count", [&](Bytes& b) { u32At(b, 12, 34); }, "where the counts make"},
      {"weight count zero", [&](Bytes& b) { u32At(b, 12, 0); }, "weighted landmark count"},
      {"triangle count", [&](Bytes& b) { u32At(b, 16, 897); }, "where the counts make"},
      {"huge triangle count", [&](Bytes& b) { u32At(b, 16, 0xffffffffu); }, "triangle count"},
      {"reserved", [&](Bytes& b) { u32At(b, 20, 1); }, "reserved"},
      {"nan vertex", [&](Bytes& b) { u32At(b, 24 + 100 * 12 + 4, 0x7fc00000u); }, "not finite"},
      {"id past end", [&](Bytes& b) { u32At(b, weightsAt + 8, 468); }, "past the last vertex"},
      {"id twice", [&](Bytes& b) { std::memcpy(&b[weightsAt + 8], &b[weightsAt], 4); }, "weighted twice"},
      {"zero weight", [&](Bytes& b) { u32At(b, weightsAt + 4, 0); }, "not a positive number"},
      {"index past end", [&](Bytes& b) { b[trianglesAt + 10] = 0xd4, b[trianglesAt + 11] = 0x01; },
       "past the last vertex"},
  };
  for (const Damage& d : damages) {
    // Starts from the good bytes each time, so one edit is tested at a time.
    Bytes bytes = good;
    d.apply(bytes);
    EXPECT_FALSE(readCompact(bytes, error)) << d.what;
    EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
  }
}

// At build time a damaged input stops the conversion with the reader's message.
TEST(FaceModelConverter, StopsOnADamagedFile) {
  const Bytes bytes = readFile(FL_FACE_MODEL_BINARYPB_PATH);
  ASSERT_FALSE(bytes.empty());
  const std::string dir = FL_TEST_ARTIFACTS_DIR;
  const std::string damaged = dir + "/face_model_truncated.binarypb", out = dir + "/face_model_refused.flg",
                    log = dir + "/face_model_converter.log";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the converter opens the file.
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
  // An output left by an earlier run would make the last check fail although the converter wrote
  // nothing.
  std::remove(out.c_str());
  // The quotes keep paths with spaces whole, and the converter's error output goes to the log, to
  // be read back below.
  const int status = std::system((fltest::emulatorPrefix() + "'" + std::string(FL_CONVERT_FACE_MODEL) + "' '" +
                                   damaged + "' '" + out + "' 2> '" + log + "'")
                                      .c_str());
  EXPECT_NE(status, 0);
  std::ifstream in(log);
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A command that could not start also returns a nonzero status; the reader's prefix in the log
  // shows that the converter ran and refused the file.
  EXPECT_NE(message.find("canonical face model: "), std::string::npos) << message;
  // A refusal must leave no output behind that a later build step could pick up.
  EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
