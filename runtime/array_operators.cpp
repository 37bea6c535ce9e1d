// Data movement and the softmax, in plain C++: for the small tensors where they occur this is
// faster than a library call, and every parameter is computed at load so that a run allocates nothing.
#include <algorithm>
#include <cstring>

#include "operators.h"

namespace fl {
namespace {

// What each of these steps keeps from load: the counts and strides its loop walks.
using Params = std::vector<int64_t>;

// Multiplies the half-open range of axes [from, to) in 64 bits; an empty range gives 1. For {2, 3,
// 4}, axes 1 to 3 give 12 and axes 0 to 0 give 1.
int64_t product(const std::vector<int32_t>& dims, size_t from, size_t to) {
  int64_t p = 1;
  for (size_t d = from; d < to; ++d) p *= dims[d];
  return p;
}

// params: outer count, output block, then one block size per input.
bool runConcat(Step& step) {
  const Params& params = step.state<Params>();
  const int64_t outer = params[0], outBlock = params[1];
  float* out = step.outputs[0]->data();
  int64_t offset = 0;
  for (size_t i = 0; i < step.inputs.size(); ++i) {
    const int64_t block = params[2 + i];
    const float* in = step.inputs[i]->data();
    // Input i fills a strip of `block` floats in each output block, after the strips of the inputs
    // before it. Joining {2, 3} and {2, 5} along axis 1 gives outer 2, outBlock 8 and blocks 3 and
    // 5, so the second input lands at output floats 3 and 11. The factor 4 is the size of a float
    // in bytes.
    for (int64_t o = 0; o < outer; ++o) std::memcpy(out + o * outBlock + offset, in + o * block, size_t(block) * 4);
    offset += block;
  }
  return true;
}

// params: rows, columns.
bool runSoftmax(Step& step) {
  const Params& params = step.state<Params>();
  const int64_t rows = params[0], columns = params[1];
  const float* x = step.inputs[0]->data();
  float* y = step.outputs[0]->data();
  if (columns == 2) {
    // Two classes: one exponential per row, and the pair sums to 1 by construction.
    for (int64_t r = 0; r < rows; ++r, x += 2, y += 2) {
      const float e = std::exp(-std::fabs(x[1] - x[0]));  // never overflows
      // The smaller of the two probabilities, at most 0.5 because e is at most 1. For the row {1,
      // 3}, e is exp(-2) = 0.135 and small is 0.119, so the result is {0.119, 0.881}.
      const float small = e / (1.0f + e);
      const bool firstLarger = x[0] >= x[1];
      y[0] = firstLarger ? 1.0f - small : small;
      y[1] = firstLarger ? small : 1.0f - small;
    }
    return true;
  }
  for (int64_t r = 0; r < rows; ++r, x += columns, y += columns) {
    // Subtracting the row's maximum does not change the softmax but keeps the exponents at or
    // below 0, so exp cannot overflow. For finite inputs the largest entry contributes exp(0) = 1,
    // so the sum is never 0.
    float top = x[0];
    for (int64_t c = 1; c < columns; ++c) top = std::max(top, x[c]);
    float sum = 0.0f;
    for (int64_t c = 0; c < columns; ++c) sum += (y[c] = std::exp(x[c] - top));
    const float scale = 1.0f / sum;
    for (int64_t c = 0; c < columns; ++c) y[c] *= scale;
  }
  return true;
}

// Strided gather shared by transpose and slice. params: rank, then per output dimension
// (extent, input stride), then the input offset of the first element. Rank is padded to 6.
bool runGather(Step& step) {
  // No rank is stored: p[0] to p[11] are six (extent, stride) pairs, outermost first, and p[12] is
  // the offset of the first element. Strides count floats, not bytes.
  const int64_t* p = step.state<Params>().data();
  const int64_t e0 = p[0], s0 = p[1], e1 = p[2], s1 = p[3], e2 = p[4], s2 = p[5], e3 = p[6], s3 = p[7], e4 = p[8],
                s4 = p[9], e5 = p[10], s5 = p[11];
  const float* x = step.inputs[0]->data() + p[12];
  float* y = step.outputs[0]->data();
  for (int64_t i0 = 0; i0 < e0; ++i0)
    for (int64_t i1 = 0; i1 < e1; ++i1)
      for (int64_t i2 = 0; i2 < e2; ++i2)
        for (int64_t i3 = 0; i3 < e3; ++i3)
          for (int64_t i4 = 0; i4 < e4; ++i4) {
            const float* from = x + i0 * s0 + i1 * s1 + i2 * s2 + i3 * s3 + i4 * s4;
            // y is filled front to back, so the output is dense whatever the input strides are.
            // Where the innermost axis is contiguous in the input, a run of e5 floats is copied at
            // once.
            if (s5 == 1) {
              std::memcpy(y, from, size_t(e5) * 4);
              y += e5;
            } else {
              for (int64_t i5 = 0; i5 < e5; ++i5) *y++ = from[i5 * s5];
            }
          }
  return true;
}

// Row-major strides in elements: {2, 3, 4} gives {12, 4, 1}. The condition tests d before
// decrementing it, so the body sees the last axis down to axis 1, and ranks 0 and 1 skip it.
std::vector<int64_t> inputStrides(const std::vector<int32_t>& dims) {
  std::vector<int64_t> strides(dims.size(), 1);
  for (size_t d = dims.size(); d-- > 1;) strides[d - 1] = strides[d] * dims[d];
  return strides;
}

// Left-pads (extent, stride) pairs to rank 6 and appends the start offset.
std::vector<int64_t> gatherParams(const std::vector<std::pair<int64_t, int64_t>>& axes, int64_t start) {
  std::vector<int64_t> params;
  // A (1, 0) pair is a loop that runs once and adds nothing to the address. Padding at the front
  // keeps the last real axis innermost, where runGather can copy runs. At most six axes fit, since
  // runGather expects the offset at index 12.
  for (size_t d = axes.size(); d < 6; ++d) params.insert(params.end(), {1, 0});
  for (const auto& [extent, stride] : axes) params.insert(params.end(), {extent, stride});
  params.push_back(start);
  return params;
}

struct SliceParams {
  std::vector<int32_t> begin, end, strides;
};
// Shared by checkSlice and prepareSlice so that both apply the same defaults, which take the whole
// of an axis. A negative begin is refused rather than counted from the end, and so are empty
// ranges and strides below 1.
bool sliceParams(const OperatorDesc& op, size_t rank, const std::vector<int32_t>& dims, SliceParams& p) {
  p.begin = intsOr(op, "begin", std::vector<int32_t>(rank, 0));
  p.end = intsOr(op, "end", dims);
  p.strides = intsOr(op, "strides", std::vector<int32_t>(rank, 1));
  if (p.begin.size() != rank || p.end.size() != rank || p.strides.size() != rank) return false;
  for (size_t d = 0; d < rank; ++d)
    if (p.begin[d] < 0 || p.end[d] > dims[d] || p.begin[d] >= p.end[d] || p.strides[d] < 1) return false;
  return true;
}

}  // namespace

ReadStatus checkConcat(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& first = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  const size_t rank = first.storedDims.size();
  int32_t axis = 0;
  if (!singleInt(op, "axis", 0, axis) || axis < 0 || size_t(axis) >= rank) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (y.storedDims.size() != rank) return ReadStatus::BAD_SHAPE;
  int64_t total = 0;
  for (size_t i = 0; i < op.inputs.size(); ++i) {
    const TensorDesc& x = model.input(op, i);
    if (x.storedDims.size() != rank) return ReadStatus::BAD_SHAPE;
    for (size_t d = 0; d < rank; ++d)
      if (d != size_t(axis) && x.storedDims[d] != y.storedDims[d]) return ReadStatus::BAD_SHAPE;
    // Summed in 64 bits, so large int32 extents cannot wrap around into a match.
    total += x.storedDims[axis];
  }
  if (total != y.storedDims[axis]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareConcat(Step& step) {
  int32_t axis = 0;
  singleInt(*step.op, "axis", 0, axis);
  const auto& ys = step.outputs[0]->storedShape();
  // The axis must already satisfy checkConcat, as its range is not tested here. An output of {2,
  // 3, 8} joined along axis 1 gives outer 2 and outBlock 24.
  Params& params = step.keep(Params{product(ys, 0, size_t(axis)), product(ys, size_t(axis), ys.size())});
  for (const Tensor* x : step.inputs)
    params.push_back(product(x->storedShape(), size_t(axis), x->storedShape().size()));
  step.run = runConcat;
  return true;
}

ReadStatus checkSoftmax(const ModelDescription& model, const OperatorDesc& op) {
  return sameShape(model.input(op, 0), model.output(op, 0)) ? ReadStatus::OK : ReadStatus::BAD_SHAPE;
}

bool prepareSoftmax(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  // The softmax runs over the last axis and the other axes are flattened into rows: {1, 10, 2}
  // gives 10 rows of 2 columns.
  step.keep(Params{step.inputs[0]->elementCount() / xs.back(), xs.back()});
  step.run = runSoftmax;
  return true;
}

ReadStatus checkReshape(const ModelDescription& model, const OperatorDesc& op) {
  return model.input(op, 0).elementCount == model.output(op, 0).elementCount ? ReadStatus::OK : ReadStatus::BAD_SHAPE;
}

bool alwaysAliases(const ModelDescription&, const OperatorDesc&) { return true; }

// The session made the output a view of the input: nothing to do at run time.
bool prepareAlias(Step& step) {
  step.run = nullptr;
  return true;
}

ReadStatus checkTranspose(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  const size_t rank = x.storedDims.size();
  std::vector<int32_t> perm = intsOr(op, "perm", {});
  if (perm.size() != rank) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  // perm[d] names the input axis that becomes output axis d. With rank entries, each in range and
  // none repeated, no input axis can be left out.
  std::vector<bool> used(rank, false);
  for (int32_t p : perm) {
    if (p < 0 || size_t(p) >= rank || used[size_t(p)]) return ReadStatus::BAD_ATTRIBUTE_VALUE;
    used[size_t(p)] = true;
  }
  if (y.storedDims.size() != rank) return ReadStatus::BAD_SHAPE;
  for (size_t d = 0; d < rank; ++d)
    if (y.storedDims[d] != x.storedDims[size_t(perm[d])]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

bool prepareTranspose(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  std::vector<int32_t> perm = intsOr(*step.op, "perm", {});
  std::vector<int64_t> strides = inputStrides(xs);
  std::vector<std::pair<int64_t, int64_t>> axes;
  // Walks the input in output order. For {2, 3} with perm {1, 0} the pairs are (3, 1) and (2, 3),
  // which read input elements 0, 3, 1, 4, 2, 5.
  for (int32_t p : perm) axes.emplace_back(xs[size_t(p)], strides[size_t(p)]);
  step.keep(gatherParams(axes, 0));
  step.run = runGather;
  return true;
}

ReadStatus checkSlice(const ModelDescription& model, const OperatorDesc& op) {
  const TensorDesc& x = model.input(op, 0);
  const TensorDesc& y = model.output(op, 0);
  const size_t rank = x.storedDims.size();
  SliceParams p;
  if (!sliceParams(op, rank, x.storedDims, p)) return ReadStatus::BAD_ATTRIBUTE_VALUE;
  if (y.storedDims.size() != rank) return ReadStatus::BAD_SHAPE;
  // The extent is rounded up, since a last partial stride still yields an element: begin 1, end 8,
  // stride 3 picks 1, 4 and 7, and (7 + 2) / 3 = 3.
  for (size_t d = 0; d < rank; ++d)
    if (y.storedDims[d] != (p.end[d] - p.begin[d] + p.strides[d] - 1) / p.strides[d]) return ReadStatus::BAD_SHAPE;
  return ReadStatus::OK;
}

// For a slice that checkSlice accepts, equal shapes mean that nothing was skipped: a later begin,
// an earlier end or a larger stride shortens any axis longer than 1.
bool sliceIsIdentity(const ModelDescription& model, const OperatorDesc& op) {
  return model.input(op, 0).storedDims == model.output(op, 0).storedDims;
}

bool prepareSlice(Step& step) {
  const auto& xs = step.inputs[0]->storedShape();
  SliceParams p;
  sliceParams(*step.op, xs.size(), xs, p);
  std::vector<int64_t> strides = inputStrides(xs);
  std::vector<std::pair<int64_t, int64_t>> axes;
  int64_t start = 0;
  for (size_t d = 0; d < xs.size(); ++d) {
    axes.emplace_back(step.outputs[0]->storedShape()[d], strides[d] * p.strides[d]);
    // Slicing {4, 6} from {1, 2} to {3, 6} with strides {1, 2} gives the pairs (2, 6) and (2, 2)
    // and start 8, so elements 8, 10, 14 and 16 are read.
    start += strides[d] * p.begin[d];
  }
  step.keep(gatherParams(axes, start));
  step.run = runGather;
  return true;
}

}  // namespace fl
