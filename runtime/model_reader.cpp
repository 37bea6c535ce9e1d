/*
 * Turns a byte buffer into a ModelDescription in four passes: header, tensor table, input/output
 * table, operator table. Each table pass starts its own Cursor at the offset the header gives and
 * stops at the first broken rule, returning that rule's status. The order matters: the later
 * passes index model.tensors, and readOperators also confirms that the graph outputs listed by
 * readInputsOutputs are written by some operator. Operator records are judged against the
 * OperatorKind found for their code, ending with its own check function. Weights are not copied; a
 * constant only records where its data lies in the weight blob.
 */
#include "model_reader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "operator_table.h"

namespace fl {
namespace {

// Reads little-endian values; every read is checked against the end of the buffer.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size, size_t position) : data_(data), size_(size), position_(position) {}

  bool bytes(void* out, size_t count) {
    // Comparing with the remaining length avoids position_ + count, which could wrap. The first
    // test keeps the subtraction from going below zero. A failed read leaves the position where it
    // was.
    if (position_ > size_ || count > size_ - position_) return false;
    std::memcpy(out, data_ + position_, count);
    position_ += count;
    return true;
  }
  template <typename T>
  bool read(T& value) {
    uint8_t raw[sizeof(T)];
    if (!bytes(raw, sizeof(T))) return false;
    // Assemble little-endian explicitly so the parse does not depend on the host.
    uint64_t v = 0;
    // The first byte is the lowest: bytes 01 02 read as a uint16_t give 0x0201.
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(raw[i]) << (8 * i);
    // A float is rebuilt from its bit pattern, not converted from the integer: 0x3F800000 must
    // become 1.0, where T(v) would give 1065353216.
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
      uint32_t bits = uint32_t(v);
      std::memcpy(&value, &bits, 4);
    } else {
      value = T(v);
    }
    return true;
  }
  bool skip(uint64_t count) {
    if (position_ > size_ || count > size_ - position_) return false;
    position_ += size_t(count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_;
};

struct Header {
  uint32_t version, tensorCount, operatorCount, inputCount, outputCount;
  uint64_t tensorTableOffset, operatorTableOffset, ioTableOffset, weightBlobOffset, weightBlobSize;
};

// Checks the fixed-size header and the ranges that the table passes rely on. Table offsets are
// only checked for their start; how far a table reaches shows when a Cursor read fails.
ReadStatus readHeader(const uint8_t* data, size_t size, Header& h) {
  if (data == nullptr || size < kHeaderSize) return ReadStatus::TRUNCATED_HEADER;
  if (std::memcmp(data, "FLMD", 4) != 0) return ReadStatus::BAD_MAGIC;
  Cursor c(data, size, 4);
  // The results of these reads can be ignored: 4 bytes of magic, five 4-byte and five 8-byte
  // fields end at byte 64, and the size was checked against kHeaderSize above. The read order is
  // the field order of the format.
  c.read(h.version);
  c.read(h.tensorCount);
  c.read(h.operatorCount);
  c.read(h.inputCount);
  c.read(h.outputCount);
  c.read(h.tensorTableOffset);
  c.read(h.operatorTableOffset);
  c.read(h.ioTableOffset);
  c.read(h.weightBlobOffset);
  c.read(h.weightBlobSize);
  if (h.version != kModelVersion) return ReadStatus::UNSUPPORTED_VERSION;
  if (h.weightBlobOffset % 64 != 0) return ReadStatus::MISALIGNED_WEIGHT_BLOB;
  // The offset is tested first so that size - weightBlobOffset cannot wrap. With a size of 1000
  // and an offset of 960, 40 bytes remain, so a blob of 64 is refused.
  if (h.weightBlobOffset > size || h.weightBlobSize > size - h.weightBlobOffset) return ReadStatus::TRUNCATED_BUFFER;
  // Graph inputs and outputs cannot outnumber the tensors, because readInputsOutputs refuses an
  // index listed twice within either list.
  if (h.tensorCount < 1 || h.tensorCount > kMaxTensors || h.operatorCount < 1 || h.operatorCount > kMaxOperators ||
      h.inputCount < 1 || h.inputCount > h.tensorCount || h.outputCount < 1 || h.outputCount > h.tensorCount)
    return ReadStatus::COUNT_OUT_OF_RANGE;
  for (uint64_t offset : {h.tensorTableOffset, h.operatorTableOffset, h.ioTableOffset})
    if (offset < kHeaderSize || offset >= size) return ReadStatus::TABLE_OUT_OF_BOUNDS;
  return ReadStatus::OK;
}

// Appends one TensorDesc per record, so a tensor's index is its position in the table. Records
// vary in length with the name, the rank and the kind, which means they can only be read in
// sequence.
ReadStatus readTensors(const uint8_t* data, size_t size, const Header& h, ModelDescription& model) {
  Cursor c(data, size, size_t(h.tensorTableOffset));
  // A record takes at least 11 bytes: never reserve more than the buffer could describe.
  model.tensors.reserve(std::min<size_t>(h.tensorCount, size / 11));
  std::unordered_set<std::string> names;
  int64_t activationElements = 0;
  for (uint32_t t = 0; t < h.tensorCount; ++t) {
    TensorDesc desc;
    uint16_t nameLength = 0;
    if (!c.read(nameLength)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
    if (nameLength < 1 || nameLength > 255) return ReadStatus::NAME_LENGTH_OUT_OF_RANGE;
    // Sized for the longest name accepted above. The bytes carry no terminator, hence the assign
    // with an explicit length.
    char name[255];
    if (!c.bytes(name, nameLength)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
    desc.name.assign(name, nameLength);
    uint8_t dataType = 0, layout = 0, kind = 0, rank = 0;
    if (!c.read(dataType) || !c.read(layout) || !c.read(kind) || !c.read(rank)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
    // The raw bytes are checked before they are cast, so no TensorDesc holds an enum value without
    // a name. Data types start at 1, so a zero byte is refused here.
    if (dataType != uint8_t(DataType::FLOAT32) && dataType != uint8_t(DataType::INT32)) return ReadStatus::BAD_DATA_TYPE;
    if (layout > uint8_t(Layout::NCHW)) return ReadStatus::BAD_LAYOUT;
    if (kind > uint8_t(TensorKind::INPUT)) return ReadStatus::BAD_TENSOR_KIND;
    if (rank < 1 || rank > 6) return ReadStatus::RANK_OUT_OF_RANGE;
    desc.dataType = DataType(dataType);
    desc.layout = Layout(layout);
    desc.kind = TensorKind(kind);
    if (desc.layout != Layout::PLAIN && rank != 4) return ReadStatus::BAD_LAYOUT;
    // Only graph inputs keep a channel-first declaration; everything else is held as written.
    if (desc.layout == Layout::NCHW && desc.kind != TensorKind::INPUT) return ReadStatus::BAD_LAYOUT;
    desc.elementCount = 1;
    for (uint8_t d = 0; d < rank; ++d) {
      int32_t dim = 0;
      if (!c.read(dim)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      if (dim < 1) return ReadStatus::BAD_DIMENSION;
      desc.dims.push_back(dim);
      // The product before this step is at most 2^24 and a dimension is below 2^31, so the result
      // stays below 2^55 and fits int64_t.
      desc.elementCount *= dim;  // bounded below before it can overflow
      if (desc.elementCount > kMaxTensorElements) return ReadStatus::TENSOR_TOO_LARGE;
    }
    desc.storedDims = desc.dims;
    // Moves the channel dimension to the end: dims {1, 3, 192, 128} are stored as {1, 192, 128,
    // 3}. The element count is the same in both orders.
    if (desc.layout == Layout::NCHW) desc.storedDims = {desc.dims[0], desc.dims[2], desc.dims[3], desc.dims[1]};
    if (desc.kind == TensorKind::CONSTANT) {
      // Only constant records carry these two fields. Reading them for another kind, or skipping
      // them for a constant, would shift every record that follows.
      if (!c.read(desc.dataOffset) || !c.read(desc.dataSize)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      if (desc.dataOffset > h.weightBlobSize || desc.dataSize > h.weightBlobSize - desc.dataOffset)
        return ReadStatus::CONSTANT_OUT_OF_BOUNDS;
      if (desc.dataOffset % 16 != 0) return ReadStatus::MISALIGNED_CONSTANT;
      // Both accepted data types take 4 bytes per element, so a {2, 3} constant needs exactly 24
      // bytes.
      if (desc.dataSize != uint64_t(desc.elementCount) * 4) return ReadStatus::CONSTANT_SIZE_MISMATCH;
    } else {
      // Counts graph inputs as well as activations. Testing after every tensor keeps the sum near
      // the limit, far from overflow. Constants are left out because their size is already bounded
      // by the weight blob.
      activationElements += desc.elementCount;
      if (activationElements > kMaxActivationElements) return ReadStatus::TENSOR_TOO_LARGE;
    }
    if (!names.insert(desc.name).second) return ReadStatus::DUPLICATE_TENSOR_NAME;
    model.tensors.push_back(std::move(desc));
  }
  return ReadStatus::OK;
}

// Needs model.tensors filled, as every index is checked against it. Whether an output is ever
// written is not known yet; readOperators tests that at its end.
ReadStatus readInputsOutputs(const uint8_t* data, size_t size, const Header& h, ModelDescription& model) {
  Cursor c(data, size, size_t(h.ioTableOffset));
  // Shares the cursor between its two calls, so the output indices are read from where the input
  // indices end. Swapping the calls would swap the lists.
  auto readIndices = [&](uint32_t count, std::vector<uint32_t>& out) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t index = 0;
      if (!c.read(index)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      if (index >= model.tensors.size()) return ReadStatus::TENSOR_INDEX_OUT_OF_RANGE;
      out.push_back(index);
    }
    return ReadStatus::OK;
  };
  if (ReadStatus s = readIndices(h.inputCount, model.inputs); s != ReadStatus::OK) return s;
  if (ReadStatus s = readIndices(h.outputCount, model.outputs); s != ReadStatus::OK) return s;

  // Inputs: exactly the tensors of kind input, each listed once, float feature maps.
  size_t inputKinds = 0;
  for (const TensorDesc& t : model.tensors) inputKinds += t.kind == TensorKind::INPUT;
  std::unordered_set<uint32_t> seen;
  for (uint32_t index : model.inputs) {
    const TensorDesc& t = model.tensors[index];
    if (t.kind != TensorKind::INPUT || !seen.insert(index).second || t.dataType != DataType::FLOAT32)
      return ReadStatus::BAD_GRAPH_INPUT;
  }
  // The loop above proved that the listed inputs are distinct and of kind INPUT, so equal counts
  // mean none was left out. Two listed out of three such tensors fails here.
  if (inputKinds != model.inputs.size()) return ReadStatus::BAD_GRAPH_INPUT;
  // Inputs and outputs are checked for duplicates separately; an index in both lists fails anyway,
  // since the two need different kinds.
  seen.clear();
  for (uint32_t index : model.outputs) {
    const TensorDesc& t = model.tensors[index];
    if (t.kind != TensorKind::ACTIVATION || !seen.insert(index).second || t.dataType != DataType::FLOAT32)
      return ReadStatus::BAD_GRAPH_OUTPUT;
  }
  return ReadStatus::OK;
}

// Reads one key, type, count and value list, and accepts it only if the operator's kind has a rule
// for that key with the same type. The attribute joins `op` after its last value is read, so a
// failure leaves `op` unchanged.
ReadStatus readAttribute(Cursor& c, const OperatorKind& kind, OperatorDesc& op) {
  uint8_t keyLength = 0;
  if (!c.read(keyLength)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
  if (keyLength < 1 || keyLength > 63) return ReadStatus::NAME_LENGTH_OUT_OF_RANGE;
  char key[63];
  if (!c.bytes(key, keyLength)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
  AttributeDesc a;
  a.key.assign(key, keyLength);
  uint8_t type = 0;
  uint32_t count = 0;
  if (!c.read(type) || !c.read(count)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
  if (count > 65535) return ReadStatus::COUNT_OUT_OF_RANGE;
  const AttributeRule* rule = nullptr;
  for (const AttributeRule& r : kind.attributes)
    if (a.key == r.key) rule = &r;
  if (rule == nullptr) return ReadStatus::UNKNOWN_ATTRIBUTE;
  if (type > uint8_t(AttributeType::FLOATS)) return ReadStatus::ATTRIBUTE_WRONG_TYPE;
  a.type = AttributeType(type);
  if (a.type != rule->type) return ReadStatus::ATTRIBUTE_WRONG_TYPE;
  // Looks at the attributes already accepted; `a` itself is not among them yet.
  if (op.attribute(rule->key) != nullptr) return ReadStatus::DUPLICATE_ATTRIBUTE;
  // Values are appended as they are read, with no reserve from `count`, so a large count over a
  // short buffer stops at the buffer's end.
  for (uint32_t i = 0; i < count; ++i) {
    if (a.type == AttributeType::INTS) {
      int32_t v = 0;
      if (!c.read(v)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      a.ints.push_back(v);
    } else {
      float v = 0;
      if (!c.read(v)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      a.floats.push_back(v);
    }
  }
  op.attributes.push_back(std::move(a));
  return ReadStatus::OK;
}

// Operators are expected in execution order. `written` marks each activation once an operator has
// produced it, which enforces that nothing is read before it exists and that each activation has a
// single producer.
ReadStatus readOperators(const uint8_t* data, size_t size, const Header& h, ModelDescription& model) {
  Cursor c(data, size, size_t(h.operatorTableOffset));
  std::vector<bool> written(model.tensors.size(), false);
  // The fixed part of a record takes 2 + 2 + 1 + 1 + 2 = 8 bytes, which caps the reserve by what
  // the buffer could hold.
  model.operators.reserve(std::min<size_t>(h.operatorCount, size / 8));
  for (uint32_t o = 0; o < h.operatorCount; ++o) {
    OperatorDesc op;
    uint8_t inputCount = 0, outputCount = 0;
    uint16_t attributeCount = 0;
    if (!c.read(op.code) || !c.read(op.version) || !c.read(inputCount) || !c.read(outputCount) ||
        !c.read(attributeCount))
      return ReadStatus::TABLE_OUT_OF_BOUNDS;
    const OperatorKind* kind = findOperatorKind(op.code);
    if (kind == nullptr) return ReadStatus::UNKNOWN_OPERATOR;
    if (op.version != kind->version) return ReadStatus::UNSUPPORTED_OPERATOR_VERSION;
    if (inputCount < kind->minInputs || inputCount > kind->maxInputs || outputCount != kind->outputCount)
      return ReadStatus::COUNT_OUT_OF_RANGE;
    for (uint8_t i = 0; i < inputCount; ++i) {
      uint32_t index = 0;
      if (!c.read(index)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      // The marker is accepted only in the slot the kind names. In another slot it falls through
      // to the index check and fails there; an optionalInput of -1 matches no slot.
      if (index == kAbsentTensor && int(i) == kind->optionalInput) {
        op.inputs.push_back(index);
        continue;
      }
      if (index >= model.tensors.size()) return ReadStatus::TENSOR_INDEX_OUT_OF_RANGE;
      // Constants and graph inputs have values before the first operator runs, so only activations
      // need a producer.
      if (model.tensors[index].kind == TensorKind::ACTIVATION && !written[index]) return ReadStatus::BAD_OPERAND_ORDER;
      op.inputs.push_back(index);
    }
    for (uint8_t i = 0; i < outputCount; ++i) {
      uint32_t index = 0;
      if (!c.read(index)) return ReadStatus::TABLE_OUT_OF_BOUNDS;
      if (index >= model.tensors.size()) return ReadStatus::TENSOR_INDEX_OUT_OF_RANGE;
      if (model.tensors[index].kind != TensorKind::ACTIVATION || written[index]) return ReadStatus::BAD_OPERAND_ORDER;
      for (uint32_t in : op.inputs)
        if (in == index) return ReadStatus::BAD_OPERAND_ORDER;
      // Set inside the loop, so an index repeated among the outputs of one operator is refused
      // too.
      written[index] = true;
      op.outputs.push_back(index);
    }
    for (uint16_t a = 0; a < attributeCount; ++a)
      if (ReadStatus s = readAttribute(c, *kind, op); s != ReadStatus::OK) return s;
    // INT32 tensors may stand in the tensor table, but no operator may read or write one. Absent
    // inputs are skipped because they have no descriptor.
    for (uint32_t index : op.inputs)
      if (index != kAbsentTensor && model.tensors[index].dataType != DataType::FLOAT32)
        return ReadStatus::UNSUPPORTED_DATA_TYPE;
    for (uint32_t index : op.outputs)
      if (model.tensors[index].dataType != DataType::FLOAT32) return ReadStatus::UNSUPPORTED_DATA_TYPE;
    // Runs last so that the check can count on valid indices, allowed operand counts, known
    // attributes of the right type and float operands. Which attributes must be present, and what
    // values they take, is not tested before this point.
    if (ReadStatus s = kind->check(model, op); s != ReadStatus::OK) return s;
    model.operators.push_back(std::move(op));
  }
  // Possible only after the last operator: a graph output that no operator writes would have no
  // defined values.
  for (uint32_t index : model.outputs)
    if (!written[index]) return ReadStatus::BAD_GRAPH_OUTPUT;
  return ReadStatus::OK;
}

}  // namespace

// The passes run in order and the first failure decides the status. `model` is cleared at the
// start, so nothing from an earlier read survives, and again on failure, so a partly filled
// description never reaches the caller.
ReadStatus readModel(const uint8_t* data, size_t size, ModelDescription& model) {
  model = ModelDescription();
  Header h{};
  ReadStatus status = readHeader(data, size, h);
  if (status == ReadStatus::OK) status = readTensors(data, size, h, model);
  if (status == ReadStatus::OK) status = readInputsOutputs(data, size, h, model);
  if (status == ReadStatus::OK) status = readOperators(data, size, h, model);
  if (status != ReadStatus::OK) {
    model = ModelDescription();
    return status;
  }
  // The description keeps offsets, not weights: reaching a constant's data takes the original
  // buffer, at weightBlobOffset plus the tensor's dataOffset.
  model.weightBlobOffset = h.weightBlobOffset;
  model.weightBlobSize = h.weightBlobSize;
  return ReadStatus::OK;
}

// Returns string literals, which the caller must not free. The switch has no default, so a
// compiler that warns on unhandled enum values can point out a new status without text; a value
// outside the enum gets the last return.
const char* readStatusName(ReadStatus status) {
  switch (status) {
    case ReadStatus::OK: return "ok";
    case ReadStatus::TRUNCATED_HEADER: return "buffer shorter than the header";
    case ReadStatus::BAD_MAGIC: return "wrong magic";
    case ReadStatus::UNSUPPORTED_VERSION: return "unsupported format version";
    case ReadStatus::TRUNCATED_BUFFER: return "buffer shorter than the weight blob's end";
    case ReadStatus::MISALIGNED_WEIGHT_BLOB: return "weight blob not 64-byte aligned";
    case ReadStatus::COUNT_OUT_OF_RANGE: return "count outside its limits";
    case ReadStatus::TABLE_OUT_OF_BOUNDS: return "table outside the buffer";
    case ReadStatus::NAME_LENGTH_OUT_OF_RANGE: return "name length outside its limits";
    case ReadStatus::DUPLICATE_TENSOR_NAME: return "duplicate tensor name";
    case ReadStatus::BAD_DATA_TYPE: return "unknown data type";
    case ReadStatus::BAD_LAYOUT: return "unknown or impossible layout";
    case ReadStatus::BAD_TENSOR_KIND: return "unknown tensor kind";
    case ReadStatus::RANK_OUT_OF_RANGE: return "rank outside 1 to 6";
    case ReadStatus::BAD_DIMENSION: return "dimension below 1";
    case ReadStatus::TENSOR_TOO_LARGE: return "tensor too large";
    case ReadStatus::CONSTANT_OUT_OF_BOUNDS: return "constant outside the weight blob";
    case ReadStatus::MISALIGNED_CONSTANT: return "constant not 16-byte aligned";
    case ReadStatus::CONSTANT_SIZE_MISMATCH: return "constant size does not match its shape";
    case ReadStatus::TENSOR_INDEX_OUT_OF_RANGE: return "tensor index out of range";
    case ReadStatus::BAD_GRAPH_INPUT: return "bad graph input";
    case ReadStatus::BAD_GRAPH_OUTPUT: return "bad graph output";
    case ReadStatus::UNKNOWN_OPERATOR: return "unknown operator code";
    case ReadStatus::UNSUPPORTED_OPERATOR_VERSION: return "unsupported operator version";
    case ReadStatus::BAD_OPERAND_ORDER: return "operand read before written or written twice";
    case ReadStatus::UNKNOWN_ATTRIBUTE: return "unknown attribute";
    case ReadStatus::ATTRIBUTE_WRONG_TYPE: return "attribute of the wrong type";
    case ReadStatus::DUPLICATE_ATTRIBUTE: return "duplicate attribute";
    case ReadStatus::BAD_ATTRIBUTE_VALUE: return "bad attribute value";
    case ReadStatus::BAD_SHAPE: return "shape the operator cannot take";
    case ReadStatus::UNSUPPORTED_DATA_TYPE: return "data type the operator cannot take";
  }
  return "unknown status";
}

}  // namespace fl
