// A parsed model: its description and its own copy of the weights. Sessions are created on it and
// belong to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model_format.h"
#include "session.h"
#include "model_reader.h"

namespace fl {

class Session;

class Interpreter {
 public:
  // Null when the reader rejects the buffer; `status` (if given) tells why.
  static std::unique_ptr<Interpreter> createFromBuffer(const void* data, size_t size, ReadStatus* status = nullptr);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // A session running on `threadCount` threads (1: the caller's thread only); null if an operator
  // cannot be created. The session stays valid until releaseSession or the interpreter's end.
  // `fuseKernels` false keeps every operator on its own (for comparisons).
  Session* createSession(int32_t threadCount, bool fuseKernels = true);
  Session* createSession(int32_t threadCount, Fusions fusions);
  void releaseSession(Session* session);
  // Drops the interpreter's hold on the weights; sessions keep what they use.
  void releaseModel();

  const ModelDescription& model() const { return model_; }
  // The weights as floats, padded at the end for XNNPACK's over-reads; shared with sessions.
  const std::shared_ptr<float>& weights() const { return weights_; }

 private:
  Interpreter() = default;

  ModelDescription model_;
  std::shared_ptr<float> weights_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace fl
