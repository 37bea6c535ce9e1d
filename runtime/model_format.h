// The in-memory description of a model buffer (models/FORMAT.md), as the reader leaves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fl {

constexpr uint32_t kModelVersion = 1;
// Marks an optional input that was left out. It can't be mistaken for a real index, because the
// reader accepts at most 1 << 16 tensors.
constexpr uint32_t kAbsentTensor = 0xFFFFFFFFu;
constexpr size_t kHeaderSize = 64;

// The numbers in these enums are the bytes of the format: the reader range-checks a raw byte and
// casts it, so renumbering a member changes how existing models are read.
enum class DataType : uint8_t { FLOAT32 = 1, INT32 = 2 };
enum class Layout : uint8_t { PLAIN = 0, NHWC = 1, NCHW = 2 };
enum class TensorKind : uint8_t { ACTIVATION = 0, CONSTANT = 1, INPUT = 2 };
enum class AttributeType : uint8_t { INTS = 0, FLOATS = 1 };

enum class OpCode : uint16_t {
  CONV_2D = 1,
  ADD = 2,
  CONCAT = 3,
  SOFTMAX = 4,
  RESHAPE = 5,
  TRANSPOSE = 6,
  CLAMP = 7,
  PRELU = 8,
  MAX_POOL_2D = 9,
  PAD = 10,
  MUL = 11,
  SLICE = 12,
  LANDMARKS_TO_TRANSFORM_MATRIX = 13,
  TRANSFORM_TENSOR_BILINEAR = 14,
  TRANSFORM_LANDMARKS = 15,
};

struct TensorDesc {
  std::string name;
  DataType dataType = DataType::FLOAT32;
  Layout layout = Layout::PLAIN;
  TensorKind kind = TensorKind::ACTIVATION;
  std::vector<int32_t> dims;        // as written, in the order `layout` names
  std::vector<int32_t> storedDims;  // as held at run time: NCHW is permuted to NHWC
  int64_t elementCount = 0;
  // Relative to ModelDescription::weightBlobOffset, not to the start of the buffer. Both fields
  // stay 0 unless the tensor is a constant.
  uint64_t dataOffset = 0;  // constants: inside the weight blob
  uint64_t dataSize = 0;
};

struct AttributeDesc {
  std::string key;
  AttributeType type = AttributeType::INTS;
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

struct OperatorDesc {
  uint16_t code = 0;
  uint16_t version = 0;
  std::vector<uint32_t> inputs;  // kAbsentTensor for an absent optional input
  std::vector<uint32_t> outputs;
  std::vector<AttributeDesc> attributes;

  // Null when the key is absent. The pointer leads into `attributes`, so adding an attribute may
  // invalidate it.
  const AttributeDesc* attribute(const char* key) const {
    for (const AttributeDesc& a : attributes)
      if (a.key == key) return &a;
    return nullptr;
  }
  // Covers both ways of omitting an input: a list that ends early and an explicit kAbsentTensor.
  bool hasInput(size_t i) const { return i < inputs.size() && inputs[i] != kAbsentTensor; }
};

struct ModelDescription {
  std::vector<TensorDesc> tensors;
  std::vector<OperatorDesc> operators;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs;
  uint64_t weightBlobOffset = 0;
  uint64_t weightBlobSize = 0;

  // These accessors check no bounds. For an optional operand ask hasInput() first, since
  // kAbsentTensor would index far past the vector.
  const TensorDesc& tensor(uint32_t index) const { return tensors[index]; }
  const TensorDesc& input(const OperatorDesc& op, size_t i) const { return tensors[op.inputs[i]]; }
  const TensorDesc& output(const OperatorDesc& op, size_t i) const { return tensors[op.outputs[i]]; }
};

}  // namespace fl
