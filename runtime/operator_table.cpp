/*
 * Holds one row per supported operator and finds the row for a numeric code. The reader uses a row
 * to validate an operator record: version, operand counts, optional slot, attribute keys and
 * types, then the check function. The same row carries the alias and prepare functions, so
 * supporting a new operator takes an OpCode and a complete row here.
 */
#include "operator_table.h"

#include "operators.h"

namespace fl {
namespace {

constexpr AttributeType I = AttributeType::INTS;
constexpr AttributeType F = AttributeType::FLOATS;

// A function-local static is built on the first call, with thread-safe initialization, and stays
// until the program ends, so pointers to its rows remain valid. In the CONV_2D row, 1, 2, 3, 1, 2
// means version 1, two to three inputs, one output, and input 2 may be absent; -1 in the last
// place means no input may be.
const std::vector<OperatorKind>& table() {
  // code, name, version, inputs min..max, outputs, optional input, attributes, check, alias, prepare
  static const std::vector<OperatorKind> kinds = {
      {OpCode::CONV_2D, "CONV_2D", 1, 2, 3, 1, 2,
       {{"strides", I}, {"dilations", I}, {"pads", I}, {"groups", I}, {"clamp", F}},
       checkConv2d, nullptr, prepareConv2d},
      {OpCode::ADD, "ADD", 1, 2, 2, 1, -1, {{"clamp", F}}, checkAdd, nullptr, prepareAdd},
      {OpCode::CONCAT, "CONCAT", 1, 1, 16, 1, -1, {{"axis", I}}, checkConcat, nullptr, prepareConcat},
      {OpCode::SOFTMAX, "SOFTMAX", 1, 1, 1, 1, -1, {}, checkSoftmax, nullptr, prepareSoftmax},
      {OpCode::RESHAPE, "RESHAPE", 1, 1, 1, 1, -1, {}, checkReshape, alwaysAliases, prepareAlias},
      {OpCode::TRANSPOSE, "TRANSPOSE", 1, 1, 1, 1, -1, {{"perm", I}}, checkTranspose, nullptr, prepareTranspose},
      {OpCode::CLAMP, "CLAMP", 1, 1, 1, 1, -1, {{"clamp", F}}, checkClamp, nullptr, prepareClamp},
      {OpCode::PRELU, "PRELU", 1, 2, 2, 1, -1, {}, checkPrelu, nullptr, preparePrelu},
      {OpCode::MAX_POOL_2D, "MAX_POOL_2D", 1, 1, 1, 1, -1, {{"kernel", I}, {"strides", I}, {"pads", I}},
       checkMaxPool2d, nullptr, prepareMaxPool2d},
      {OpCode::PAD, "PAD", 1, 1, 1, 1, -1, {{"pads", I}}, checkPad, nullptr, preparePad},
      {OpCode::MUL, "MUL", 1, 2, 2, 1, -1, {{"clamp", F}}, checkMul, nullptr, prepareMul},
      {OpCode::SLICE, "SLICE", 1, 1, 1, 1, -1, {{"begin", I}, {"end", I}, {"strides", I}}, checkSlice,
       sliceIsIdentity, prepareSlice},
      {OpCode::LANDMARKS_TO_TRANSFORM_MATRIX, "LANDMARKS_TO_TRANSFORM_MATRIX", 2, 1, 1, 1, -1,
       {{"left_rotation_idx", I}, {"right_rotation_idx", I}, {"target_rotation_radians", F}, {"subset_idxs", I},
        {"output_width", I}, {"output_height", I}, {"scale_x", F}, {"scale_y", F}},
       checkLandmarksToTransformMatrix, nullptr, prepareLandmarksToTransformMatrix},
      {OpCode::TRANSFORM_TENSOR_BILINEAR, "TRANSFORM_TENSOR_BILINEAR", 2, 2, 2, 1, -1,
       {{"output_height", I}, {"output_width", I}}, checkTransformTensorBilinear, nullptr,
       prepareTransformTensorBilinear},
      {OpCode::TRANSFORM_LANDMARKS, "TRANSFORM_LANDMARKS", 2, 2, 2, 1, -1, {}, checkTransformLandmarks, nullptr,
       prepareTransformLandmarks},
  };
  return kinds;
}

}  // namespace

// Takes the raw number so that an unknown code never has to be cast to OpCode. Null means no row
// has it, which the reader reports as UNKNOWN_OPERATOR.
const OperatorKind* findOperatorKind(uint16_t code) {
  // A linear scan, so the order of the rows carries no meaning as long as codes are unique.
  for (const OperatorKind& kind : table())
    if (uint16_t(kind.code) == code) return &kind;
  return nullptr;
}

}  // namespace fl
