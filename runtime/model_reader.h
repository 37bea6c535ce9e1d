// Bounds-checked parsing of a model buffer into a ModelDescription. Every rejection has its own
// status; no input makes the reader read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model_format.h"

namespace fl {

enum class ReadStatus : int32_t {
  OK = 0,
  TRUNCATED_HEADER,              // shorter than the 64-byte header
  BAD_MAGIC,
  UNSUPPORTED_VERSION,
  TRUNCATED_BUFFER,              // shorter than the end of the weight blob
  MISALIGNED_WEIGHT_BLOB,
  COUNT_OUT_OF_RANGE,            // a tensor, operator, input/output, operand or attribute count
  TABLE_OUT_OF_BOUNDS,           // a table, or a record of it, reaches outside the buffer
  NAME_LENGTH_OUT_OF_RANGE,      // a tensor name or an attribute key
  DUPLICATE_TENSOR_NAME,
  BAD_DATA_TYPE,
  BAD_LAYOUT,
  BAD_TENSOR_KIND,
  RANK_OUT_OF_RANGE,
  BAD_DIMENSION,                 // a dimension below 1
  TENSOR_TOO_LARGE,
  CONSTANT_OUT_OF_BOUNDS,        // constant data outside the weight blob
  MISALIGNED_CONSTANT,
  CONSTANT_SIZE_MISMATCH,
  TENSOR_INDEX_OUT_OF_RANGE,
  BAD_GRAPH_INPUT,
  BAD_GRAPH_OUTPUT,
  UNKNOWN_OPERATOR,
  UNSUPPORTED_OPERATOR_VERSION,
  BAD_OPERAND_ORDER,             // reads a tensor not yet written, or writes one that is not a fresh activation
  UNKNOWN_ATTRIBUTE,
  ATTRIBUTE_WRONG_TYPE,
  DUPLICATE_ATTRIBUTE,
  BAD_ATTRIBUTE_VALUE,
  BAD_SHAPE,                     // a shape the operator cannot take
  UNSUPPORTED_DATA_TYPE,         // an operand type the operator cannot take
};

const char* readStatusName(ReadStatus status);

// Fills `model` on success; on failure `model` is left empty.
ReadStatus readModel(const uint8_t* data, size_t size, ModelDescription& model);

// Upper limits, generous for the embedded networks, tight enough that a damaged count cannot
// make the reader or the session allocate without bound.
constexpr uint32_t kMaxTensors = 1u << 16;
constexpr uint32_t kMaxOperators = 1u << 16;
constexpr int64_t kMaxTensorElements = int64_t(1) << 24;
constexpr int64_t kMaxActivationElements = int64_t(1) << 26;

}  // namespace fl
