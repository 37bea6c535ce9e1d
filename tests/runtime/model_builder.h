// Writes small models in our format from C++ for the runtime tests, byte for byte as
// models/flmodel.py does, and says where each section starts so tests can damage them.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model_format.h"

namespace fltest {

// The finished file with its section and record starts. All offsets count from the start of bytes,
// so a test can add a field's position to one and overwrite it directly.
struct BuiltModel {
  std::vector<uint8_t> bytes;
  size_t tensorTable = 0, operatorTable = 0, ioTable = 0, weightBlob = 0;
  std::vector<size_t> tensorRecords;    // start of each tensor record
  std::vector<size_t> operatorRecords;  // start of each operator record
};

// Collects tensors and operators in call order and serialises them in build(). Operators refer to
// tensors by the index that tensor(), constant() or input() returned, and the order of op() calls
// is the order of the operator records.
class ModelBuilder {
 public:
  struct Attribute {
    std::string key;
    bool isFloat;
    std::vector<int32_t> ints;
    std::vector<float> floats;
  };

  // Neither the dims nor the amount of data is checked here, so tests can describe models that the
  // reader has to refuse.
  uint32_t tensor(const std::string& name, std::vector<int32_t> dims, fl::TensorKind kind = fl::TensorKind::ACTIVATION,
                  fl::Layout layout = fl::Layout::PLAIN, std::vector<float> data = {}) {
    tensors_.push_back({name, dims, kind, layout, std::move(data)});
    return uint32_t(tensors_.size() - 1);
  }
  uint32_t constant(const std::string& name, std::vector<int32_t> dims, std::vector<float> data) {
    return tensor(name, std::move(dims), fl::TensorKind::CONSTANT, fl::Layout::PLAIN, std::move(data));
  }
  uint32_t input(const std::string& name, std::vector<int32_t> dims, fl::Layout layout = fl::Layout::PLAIN) {
    uint32_t index = tensor(name, std::move(dims), fl::TensorKind::INPUT, layout);
    inputs_.push_back(index);
    return index;
  }
  void output(uint32_t index) { outputs_.push_back(index); }

  static Attribute ints(const std::string& key, std::vector<int32_t> values) { return {key, false, values, {}}; }
  static Attribute floats(const std::string& key, std::vector<float> values) { return {key, true, {}, values}; }

  void op(fl::OpCode code, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs,
          std::vector<Attribute> attributes = {}, int version = -1) {
    // A negative version picks the default for the code: 2 from code 13 up, 1 below. A caller that
    // passes a version gets it written as is, even one that does not suit the operator.
    if (version < 0) version = uint16_t(code) >= 13 ? 2 : 1;
    ops_.push_back({uint16_t(code), uint16_t(version), std::move(inputs), std::move(outputs), std::move(attributes)});
  }

  // Fills the weight blob and the three tables separately first, because the header needs their
  // sizes; then it fixes the section starts and joins the parts. It leaves the builder unchanged,
  // so it can be called again.
  BuiltModel build() const {
    BuiltModel m;
    std::vector<uint8_t> blob;
    std::vector<uint64_t> offsets;
    for (const TensorEntry& t : tensors_) {
      // The zero is a placeholder that keeps offsets parallel to tensors_; it is not written to
      // the file.
      if (t.kind != fl::TensorKind::CONSTANT) {
        offsets.push_back(0);
        continue;
      }
      // Pads the blob so that the next constant starts on a multiple of 16: after 54 floats (216
      // bytes) the next one starts at 224.
      blob.resize((blob.size() + 15) / 16 * 16, 0);
      offsets.push_back(blob.size());
      for (float v : t.data) put(blob, v);
    }
    std::vector<uint8_t> tensorTable, opTable, ioTable;
    for (size_t i = 0; i < tensors_.size(); ++i) {
      const TensorEntry& t = tensors_[i];
      m.tensorRecords.push_back(tensorTable.size());
      put(tensorTable, uint16_t(t.name.size()));
      tensorTable.insert(tensorTable.end(), t.name.begin(), t.name.end());
      // Data type, layout, kind and rank take one byte each, right after the name.
      tensorTable.insert(tensorTable.end(), {1, uint8_t(t.layout), uint8_t(t.kind), uint8_t(t.dims.size())});
      for (int32_t d : t.dims) put(tensorTable, d);
      // Constant records are 16 bytes longer than others of the same name length and rank: they
      // end with an offset relative to the weight blob and a size in bytes.
      if (t.kind == fl::TensorKind::CONSTANT) {
        put(tensorTable, offsets[i]);
        put(tensorTable, uint64_t(t.data.size() * 4));
      }
    }
    for (const OperatorEntry& op : ops_) {
      m.operatorRecords.push_back(opTable.size());
      put(opTable, op.code);
      put(opTable, op.version);
      opTable.push_back(uint8_t(op.inputs.size()));
      opTable.push_back(uint8_t(op.outputs.size()));
      put(opTable, uint16_t(op.attributes.size()));
      for (uint32_t i : op.inputs) put(opTable, i);
      for (uint32_t o : op.outputs) put(opTable, o);
      for (const Attribute& a : op.attributes) {
        opTable.push_back(uint8_t(a.key.size()));
        opTable.insert(opTable.end(), a.key.begin(), a.key.end());
        opTable.push_back(a.isFloat ? 1 : 0);
        put(opTable, uint32_t(a.isFloat ? a.floats.size() : a.ints.size()));
        if (a.isFloat)
          for (float v : a.floats) put(opTable, v);
        else
          for (int32_t v : a.ints) put(opTable, v);
      }
    }
    // Inputs come before outputs with no separator; the counts in the header tell where one list
    // ends and the other begins.
    for (uint32_t i : inputs_) put(ioTable, i);
    for (uint32_t o : outputs_) put(ioTable, o);

    // The header is 64 bytes: the magic and five 32-bit fields take 24, and five 64-bit fields
    // take the other 40.
    m.tensorTable = 64;
    m.operatorTable = m.tensorTable + tensorTable.size();
    m.ioTable = m.operatorTable + opTable.size();
    // Rounds up to a multiple of 64, so tables ending at byte 500 put the blob at 512.
    m.weightBlob = (m.ioTable + ioTable.size() + 63) / 64 * 64;
    // Record starts were noted relative to their own table, whose place was not yet known; this
    // makes them absolute.
    for (size_t& r : m.tensorRecords) r += m.tensorTable;
    for (size_t& r : m.operatorRecords) r += m.operatorTable;
    std::vector<uint8_t>& out = m.bytes;
    out.insert(out.end(), {'F', 'L', 'M', 'D'});
    put(out, uint32_t(1));
    put(out, uint32_t(tensors_.size()));
    put(out, uint32_t(ops_.size()));
    put(out, uint32_t(inputs_.size()));
    put(out, uint32_t(outputs_.size()));
    for (uint64_t v : {uint64_t(m.tensorTable), uint64_t(m.operatorTable), uint64_t(m.ioTable), uint64_t(m.weightBlob),
                       uint64_t(blob.size())})
      put(out, v);
    out.insert(out.end(), tensorTable.begin(), tensorTable.end());
    out.insert(out.end(), opTable.begin(), opTable.end());
    out.insert(out.end(), ioTable.begin(), ioTable.end());
    // Fills the gap between the io table and the aligned blob start with zeros.
    out.resize(m.weightBlob, 0);
    out.insert(out.end(), blob.begin(), blob.end());
    return m;
  }

 private:
  struct TensorEntry {
    std::string name;
    std::vector<int32_t> dims;
    fl::TensorKind kind;
    fl::Layout layout;
    std::vector<float> data;
  };
  struct OperatorEntry {
    uint16_t code, version;
    std::vector<uint32_t> inputs, outputs;
    std::vector<Attribute> attributes;
  };
  // The type of the argument decides how many bytes are written, so callers cast to the exact
  // width of the field.
  template <typename T>
  static void put(std::vector<uint8_t>& out, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the test hosts are little-endian, as the format is
    out.insert(out.end(), raw, raw + sizeof(T));
  }

  std::vector<TensorEntry> tensors_;
  std::vector<OperatorEntry> ops_;
  std::vector<uint32_t> inputs_, outputs_;
};

}  // namespace fltest
