// The operators the runtime knows: one row per operator code, so that adding one is adding a row.
#pragma once

#include <cstdint>
#include <vector>

#include "model_format.h"
#include "model_reader.h"
#include "step.h"

namespace fl {

struct AttributeRule {
  const char* key;
  AttributeType type;
};

struct OperatorKind {
  OpCode code;
  const char* name;
  uint16_t version;
  uint8_t minInputs;
  uint8_t maxInputs;
  uint8_t outputCount;
  int8_t optionalInput;  // index of the input that may be absent, or -1
  std::vector<AttributeRule> attributes;
  // Shapes and attribute values; the reader has already checked counts, indices and attribute types.
  ReadStatus (*check)(const ModelDescription& model, const OperatorDesc& op);
  // True when the output is only a new view of input 0's storage (no copy at run time).
  bool (*aliasesInput)(const ModelDescription& model, const OperatorDesc& op);
  // Creates and sets up what the step needs; tensors are bound to their final storage.
  bool (*prepare)(Step& step);
};

const OperatorKind* findOperatorKind(uint16_t code);

}  // namespace fl
