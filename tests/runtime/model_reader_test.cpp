// The model reader on damaged buffers: each kind of damage gives its own status, nothing is left
// loaded, and no input makes it (or a session on what it accepts) step outside its memory.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "embedded_models.h"
#include "interpreter.h"
#include "model_builder.h"
#include "model_reader.h"
#include "model_runner.h"
#include "session.h"

namespace {

using fl::Layout;
using fl::OpCode;
using fl::ReadStatus;
using fl::TensorKind;
using fltest::BuiltModel;
using fltest::ModelBuilder;

// Repeats 17 values from -0.05 to 0.11, so the weights have both signs and stay small.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.01f * float(i % 17) - 0.05f;
  return v;
}

// NCHW input -> padded 3x3 convolution with fused clamp -> softmax. Variants break one thing each.
struct Variant {
  std::vector<int32_t> strides{1, 1};
  std::vector<int32_t> convOutput{1, 4, 4, 3};
  bool duplicateName = false;
  bool softmaxFirst = false;
  bool outputIsInput = false;
};

// Tensor indices follow the calls below: x 0, w 1, bias 2, y 3, p 4. The damage table relies on
// these numbers and on the one-letter names, so a change here has to be carried over there.
BuiltModel baseModel(const Variant& v = {}) {
  ModelBuilder b;
  uint32_t x = b.input("x", {1, 2, 4, 4}, Layout::NCHW);
  // Three 3x3 filters over the 2 channels of x: 3 * 3 * 3 * 2 = 54 weights, which take 216 bytes.
  uint32_t w = b.constant("w", {3, 3, 3, 2}, ramp(54));
  uint32_t bias = b.constant(v.duplicateName ? "w" : "bias", {3}, {0.1f, 0.2f, 0.3f});
  uint32_t y = b.tensor("y", v.convOutput, TensorKind::ACTIVATION, Layout::NHWC);
  uint32_t p = b.tensor("p", {1, 4, 4, 3});
  auto conv = [&] {
    b.op(OpCode::CONV_2D, {x, w, bias}, {y},
         {ModelBuilder::ints("pads", {1, 1, 1, 1}), ModelBuilder::ints("strides", v.strides),
          ModelBuilder::floats("clamp", {0.0f, 6.0f})});
  };
  // The order of these calls is the execution order, so with softmaxFirst the softmax reads y
  // before anything has written it.
  if (!v.softmaxFirst) conv();
  b.op(OpCode::SOFTMAX, {y}, {p});
  if (v.softmaxFirst) conv();
  b.output(v.outputIsInput ? x : p);
  return b.build();
}

// The landmark operator with its index attributes.
BuiltModel landmarkModel(int32_t subsetIndex, int version = 2) {
  ModelBuilder b;
  uint32_t in = b.input("landmarks", {1, 5, 3});
  uint32_t m = b.tensor("matrix", {1, 4, 4});
  // The input has 5 landmarks, so indices 0 to 4 are valid; subsetIndex lets a test step just past
  // either end.
  b.op(OpCode::LANDMARKS_TO_TRANSFORM_MATRIX, {in}, {m},
       {ModelBuilder::ints("left_rotation_idx", {0}), ModelBuilder::ints("right_rotation_idx", {4}),
        ModelBuilder::ints("subset_idxs", {0, 1, subsetIndex}), ModelBuilder::ints("output_width", {16}),
        ModelBuilder::ints("output_height", {16})},
       version);
  b.output(m);
  return b.build();
}

template <typename T>
void poke(std::vector<uint8_t>& bytes, size_t at, T value) {
  // Copies bytes because fields after a name of arbitrary length need not be aligned for T. The
  // offset is not checked, so callers must keep at + sizeof(T) within the buffer.
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

ReadStatus read(const std::vector<uint8_t>& bytes) {
  // The description is thrown away; callers of this helper need just the status.
  fl::ModelDescription model;
  return fl::readModel(bytes.data(), bytes.size(), model);
}

// One way to break a model and the status it must give. The bytes come from a function, so a case
// builds its own model and cannot affect another.
struct Damage {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  ReadStatus expected;
};

// Offsets inside the base model's records: tensor 1 is "w" (name length 1), operator 0 the convolution.
std::vector<uint8_t> damaged(const std::function<void(BuiltModel&)>& change) {
  // Builds a new model for each call, so a change may overwrite bytes in place.
  BuiltModel m = baseModel();
  change(m);
  return m.bytes;
}
// Skips the 2-byte name length and the name. Field 0 is the data type, 1 the layout, 2 the kind, 3
// the rank, and dimensions start at 4. For w, with rank 4, the dimensions end at 20, where the
// blob offset starts, and the byte size is at 28.
size_t tensorField(const BuiltModel& m, size_t tensor, size_t nameLength, size_t field) {
  return m.tensorRecords[tensor] + 2 + nameLength + field;
}

// Most cases change one field of a valid model, so the expected status can be traced to that
// field. Header fields used are the version at 4, the tensor and operator counts at 8 and 12, and
// the section starts at 24, 32, 40 and 48 for tensors, operators, io and weights.
const std::vector<Damage>& damages() {
  // An operator record has 8 fixed bytes, then its operand indices. The convolution has three
  // inputs at 8 to 19 and its output at 20, so its first attribute, "pads", starts at 24: key
  // length at 24, key at 25, type at 29, count at 30. The softmax has one input at 8 and its
  // output at 12.
  static const std::vector<Damage> all = {
      {"shorter than the header", [] { auto b = baseModel().bytes; b.resize(63); return b; },
       ReadStatus::TRUNCATED_HEADER},
      {"flipped magic", [] { return damaged([](BuiltModel& m) { m.bytes[1] ^= 0x20; }); }, ReadStatus::BAD_MAGIC},
      {"version 2", [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, 4, 2); }); },
       ReadStatus::UNSUPPORTED_VERSION},
      {"shorter than the weight blob", [] { auto b = baseModel().bytes; b.pop_back(); return b; },
       ReadStatus::TRUNCATED_BUFFER},
      {"weight blob off its alignment",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, 48, m.weightBlob - 16); }); },
       ReadStatus::MISALIGNED_WEIGHT_BLOB},
      {"no tensors", [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, 8, 0); }); },
       ReadStatus::COUNT_OUT_OF_RANGE},
      {"absurd operator count",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, 12, 0x7FFFFFFF); }); },
       ReadStatus::COUNT_OUT_OF_RANGE},
      {"operator table running off the end",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, 32, m.bytes.size() - 4); }); },
       ReadStatus::TABLE_OUT_OF_BOUNDS},
      {"tensor table past the end",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, 24, m.bytes.size() + 8); }); },
       ReadStatus::TABLE_OUT_OF_BOUNDS},
      {"io table inside the header", [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, 40, 8); }); },
       ReadStatus::TABLE_OUT_OF_BOUNDS},
      {"empty tensor name", [] { return damaged([](BuiltModel& m) { poke<uint16_t>(m.bytes, m.tensorRecords[0], 0); }); },
       ReadStatus::NAME_LENGTH_OUT_OF_RANGE},
      {"duplicate tensor name",
       [] {
         // Renaming bias in place would not work: "w" is shorter than "bias", so the records after
         // it would have to move.
         Variant v;
         v.duplicateName = true;
         return baseModel(v).bytes;
       },
       ReadStatus::DUPLICATE_TENSOR_NAME},
      {"unknown data type", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 1, 1, 0)] = 7; }); },
       ReadStatus::BAD_DATA_TYPE},
      {"unknown layout", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 1, 1, 1)] = 3; }); },
       ReadStatus::BAD_LAYOUT},
      {"channel-first activation", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 3, 1, 1)] = 2; }); },
       ReadStatus::BAD_LAYOUT},
      {"unknown tensor kind", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 1, 1, 2)] = 3; }); },
       ReadStatus::BAD_TENSOR_KIND},
      {"rank 0", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 1, 1, 3)] = 0; }); },
       ReadStatus::RANK_OUT_OF_RANGE},
      {"rank 7", [] { return damaged([](BuiltModel& m) { m.bytes[tensorField(m, 1, 1, 3)] = 7; }); },
       ReadStatus::RANK_OUT_OF_RANGE},
      {"zero dimension", [] { return damaged([](BuiltModel& m) { poke<int32_t>(m.bytes, tensorField(m, 1, 1, 4), 0); }); },
       ReadStatus::BAD_DIMENSION},
      {"negative dimension",
       [] { return damaged([](BuiltModel& m) { poke<int32_t>(m.bytes, tensorField(m, 3, 1, 8), -4); }); },
       ReadStatus::BAD_DIMENSION},
      {"huge tensor",
       [] { return damaged([](BuiltModel& m) { poke<int32_t>(m.bytes, tensorField(m, 3, 1, 8), 1 << 30); }); },
       ReadStatus::TENSOR_TOO_LARGE},
      {"constant past the weight blob",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, tensorField(m, 1, 1, 20), 1 << 20); }); },
       ReadStatus::CONSTANT_OUT_OF_BOUNDS},
      {"constant size overflowing",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, tensorField(m, 1, 1, 28), ~uint64_t(0)); }); },
       ReadStatus::CONSTANT_OUT_OF_BOUNDS},
      {"constant off its alignment",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, tensorField(m, 1, 1, 20), 4); }); },
       ReadStatus::MISALIGNED_CONSTANT},
      {"constant size not its shape's",
       [] { return damaged([](BuiltModel& m) { poke<uint64_t>(m.bytes, tensorField(m, 1, 1, 28), 212); }); },
       ReadStatus::CONSTANT_SIZE_MISMATCH},
      {"operator input index out of range",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.operatorRecords[0] + 8, 5); }); },
       ReadStatus::TENSOR_INDEX_OUT_OF_RANGE},
      {"operator output index out of range",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.operatorRecords[0] + 20, 99); }); },
       ReadStatus::TENSOR_INDEX_OUT_OF_RANGE},
      {"graph output index out of range",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.ioTable + 4, 0xFFFFFFFF); }); },
       ReadStatus::TENSOR_INDEX_OUT_OF_RANGE},
      {"absent input where none is optional",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.operatorRecords[0] + 8, 0xFFFFFFFF); }); },
       ReadStatus::TENSOR_INDEX_OUT_OF_RANGE},
      {"graph input that is a constant",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.ioTable, 1); }); }, ReadStatus::BAD_GRAPH_INPUT},
      {"graph output that is the input",
       [] {
         // Lists x as both graph input and graph output.
         Variant v;
         v.outputIsInput = true;
         return baseModel(v).bytes;
       },
       ReadStatus::BAD_GRAPH_OUTPUT},
      {"unknown operator code",
       [] { return damaged([](BuiltModel& m) { poke<uint16_t>(m.bytes, m.operatorRecords[0], 99); }); },
       ReadStatus::UNKNOWN_OPERATOR},
      {"builtin operator in version 2",
       [] { return damaged([](BuiltModel& m) { poke<uint16_t>(m.bytes, m.operatorRecords[0] + 2, 2); }); },
       ReadStatus::UNSUPPORTED_OPERATOR_VERSION},
      {"landmark operator in version 1", [] { return landmarkModel(2, 1).bytes; },
       ReadStatus::UNSUPPORTED_OPERATOR_VERSION},
      {"too many operands", [] { return damaged([](BuiltModel& m) { m.bytes[m.operatorRecords[0] + 5] = 2; }); },
       ReadStatus::COUNT_OUT_OF_RANGE},
      {"read before written",
       [] {
         // Both operators remain valid on their own; only their order is wrong.
         Variant v;
         v.softmaxFirst = true;
         return baseModel(v).bytes;
       },
       ReadStatus::BAD_OPERAND_ORDER},
      {"writes its own input",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.operatorRecords[1] + 12, 3); }); },
       ReadStatus::BAD_OPERAND_ORDER},
      {"unknown attribute key",
       [] { return damaged([](BuiltModel& m) { m.bytes[m.operatorRecords[0] + 20 + 4 + 1] = 'q'; }); },
       ReadStatus::UNKNOWN_ATTRIBUTE},
      {"attribute key too long",
       [] { return damaged([](BuiltModel& m) { m.bytes[m.operatorRecords[0] + 20 + 4] = 64; }); },
       ReadStatus::NAME_LENGTH_OUT_OF_RANGE},
      {"attribute of the wrong type",
       [] { return damaged([](BuiltModel& m) { m.bytes[m.operatorRecords[0] + 20 + 4 + 1 + 4] = 1; }); },
       ReadStatus::ATTRIBUTE_WRONG_TYPE},
      {"attribute count past the limit",
       [] { return damaged([](BuiltModel& m) { poke<uint32_t>(m.bytes, m.operatorRecords[0] + 20 + 4 + 1 + 4 + 1, 70000); }); },
       ReadStatus::COUNT_OUT_OF_RANGE},
      {"stride 0",
       [] {
         // Just the first stride is zero, so a check of the second alone would miss it.
         Variant v;
         v.strides = {0, 1};
         return baseModel(v).bytes;
       },
       ReadStatus::BAD_ATTRIBUTE_VALUE},
      {"landmark index past the landmarks", [] { return landmarkModel(5).bytes; }, ReadStatus::BAD_ATTRIBUTE_VALUE},
      {"negative landmark index", [] { return landmarkModel(-1).bytes; }, ReadStatus::BAD_ATTRIBUTE_VALUE},
      {"output shape the convolution cannot give",
       [] {
         // With 4 rows, padding 1 on both sides, a kernel of 3 and stride 1 the height is (4 + 2 -
         // 3) / 1 + 1 = 4, so a declared height of 3 cannot be right.
         Variant v;
         v.convOutput = {1, 3, 4, 3};
         return baseModel(v).bytes;
       },
       ReadStatus::BAD_SHAPE},
  };
  return all;
}

// The damage cases start from these two small models, so a failure here makes their results
// meaningless.
TEST(ModelReader, AcceptsTheUndamagedModels) {
  EXPECT_EQ(read(baseModel().bytes), ReadStatus::OK);
  EXPECT_EQ(read(landmarkModel(2).bytes), ReadStatus::OK);
  fl::ModelDescription model;
  ASSERT_EQ(fl::readModel(detectorModel, detectorModelSize, model), ReadStatus::OK);
  EXPECT_EQ(model.inputs.size(), 1u);
  EXPECT_EQ(model.outputs.size(), 2u);
}

// Sends the same bytes through the three ways in: the reader, the interpreter and the runner. A
// refusal must look the same from the first two and leave the runner empty.
TEST(ModelReader, GivesEachDamageItsOwnStatusAndLoadsNothing) {
  int loads = 0;
  // The observer is shared by all runners, and the lambda captures nothing, so the counter reaches
  // it through the context pointer.
  fl::ModelRunner::observer.loaded = [](const fl::ModelRunner&, void* count) { ++*static_cast<int*>(count); };
  fl::ModelRunner::observer.context = &loads;
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bytes = d.make();
    // Comparing names instead of enum values makes a failure print readable text; the std::string
    // makes it a comparison of contents, not of pointers.
    EXPECT_EQ(fl::readStatusName(read(bytes)), std::string(fl::readStatusName(d.expected)));

    // Starts as OK, which no case expects, so a status that createFromBuffer fails to set shows up
    // as a mismatch.
    fl::ReadStatus status = ReadStatus::OK;
    EXPECT_EQ(fl::Interpreter::createFromBuffer(bytes.data(), bytes.size(), &status), nullptr);
    EXPECT_EQ(status, d.expected);

    fl::ModelRunner runner;
    EXPECT_FALSE(runner.load(bytes.data(), bytes.size(), 0, 1, -1));
    EXPECT_EQ(runner.interpreter, nullptr);
    EXPECT_EQ(runner.session, nullptr);
    EXPECT_TRUE(runner.inputTensors.empty());
    EXPECT_TRUE(runner.outputTensors.empty());
    // Running after a refused load must report that nothing is loaded instead of touching the null
    // session.
    EXPECT_EQ(runner.run(), fl::NOT_LOADED);
  }
  // The observer holds the address of the local counter, so it must be cleared before this test
  // returns; a later load would otherwise write to a dead variable.
  fl::ModelRunner::observer = {};
  EXPECT_EQ(loads, 0);
}

TEST(ModelReader, RejectsEveryTruncation) {
  const std::vector<uint8_t> small = baseModel().bytes;
  // Copies each prefix into a vector of its own length, so a read past the end leaves the vector's
  // elements instead of finding the rest of the model. Length 0 is included.
  for (size_t length = 0; length < small.size(); ++length)
    EXPECT_NE(read(std::vector<uint8_t>(small.begin(), small.begin() + length)), ReadStatus::OK) << length;

  // The detector model: at its section boundaries, one byte either side, and at lengths spread over it.
  fl::ModelDescription model;
  const uint8_t* data = detectorModel;
  const size_t size = detectorModelSize;
  std::vector<size_t> lengths;
  // Reads the four section starts from the header itself, at bytes 24, 32, 40 and 48, so the
  // lengths follow the embedded model when it changes.
  for (size_t field = 24; field <= 48; field += 8) {
    uint64_t boundary = 0;
    std::memcpy(&boundary, data + field, 8);
    // The sum is done in signed arithmetic so that delta can be -1.
    for (int64_t delta = -1; delta <= 1; ++delta) lengths.push_back(size_t(int64_t(boundary) + delta));
  }
  // Trying every length, as for the small model, would mean one parse per byte of the detector; a
  // step of 997 samples them instead.
  for (size_t length = 0; length < size; length += 997) lengths.push_back(length);
  lengths.push_back(size - 1);
  for (size_t length : lengths) {
    // A prefix as long as the model would be the whole valid model, and the next check would then
    // fail for the wrong reason.
    ASSERT_LT(length, size);
    EXPECT_NE(fl::readModel(data, length, model), ReadStatus::OK) << length;
    // The same description is passed in each round, so a refused read must also leave no tensors
    // behind in it.
    EXPECT_TRUE(model.tensors.empty());
  }
}

// Random damage to a small model: whatever the reader lets through must also build and run safely
// (the sanitizer build turns any stray access into a failure).
TEST(ModelReader, SurvivesRandomDamage) {
  // The fixed seed makes mt19937 give the same sequence in each run, so a failing trial can be
  // repeated.
  std::mt19937 random(20261220);
  // Trials alternate between the two: even ones damage the convolution model, odd ones the
  // landmark model.
  const std::vector<BuiltModel> seeds = {baseModel(), landmarkModel(2)};
  int accepted = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<uint8_t> bytes = seeds[size_t(trial) % seeds.size()].bytes;
    const int flips = 1 + int(random() % 4);
    for (int f = 0; f < flips; ++f) {
      // Mostly the tables (where the structure is), sometimes anywhere.
      const size_t limit = random() % 4 ? std::min<size_t>(bytes.size(), 256) : bytes.size();
      // The new value may equal the old one, and two writes may hit the same byte, so a trial can
      // change fewer bytes than flips says, or none.
      bytes[random() % limit] = uint8_t(random());
    }
    fl::ModelRunner runner;
    // A refusal is a good outcome here, and its status is not compared because random damage has
    // no single expected one.
    if (!runner.load(bytes.data(), bytes.size(), 0, 1, -1)) continue;
    ++accepted;
    // The result is ignored: damaged weights or attributes may give any numbers, and the test is
    // about memory access, not values.
    runner.run();
    // Reading the outputs back takes the copying code through the damaged shapes as well.
    for (const auto& output : runner.outputTensors) runner.readOutput(output.first);
  }
  // Without an accepted model the run and readOutput calls above would never have been reached,
  // and the test would pass without testing them.
  EXPECT_GT(accepted, 0);  // some damage is harmless (inside weights); those models must run too
}

}  // namespace
