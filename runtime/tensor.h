// A tensor of a session: its description and where its values live while the session exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model_format.h"

namespace fl {

class Tensor {
 public:
  explicit Tensor(const TensorDesc& desc) : desc_(&desc) {}

  const std::string& name() const { return desc_->name; }
  // The shape as the model declares it, in the order of layout().
  const std::vector<int32_t>& shape() const { return desc_->dims; }
  Layout layout() const { return desc_->layout; }
  // The shape as held at run time (NHWC for feature maps), row-major.
  const std::vector<int32_t>& storedShape() const { return desc_->storedDims; }
  int64_t elementCount() const { return desc_->elementCount; }
  TensorKind kind() const { return desc_->kind; }

  float* data() { return data_; }
  const float* data() const { return data_; }
  void bind(float* data) { data_ = data; }

 private:
  const TensorDesc* desc_;
  float* data_ = nullptr;
};

}  // namespace fl
