/*
 * Turns a serialized model into a parsed description plus one aligned, padded weight buffer, and
 * hands both to the sessions built on them. Sessions are owned here and lent out as raw pointers,
 * and creating one requires that the weights have not been released.
 */
#include "interpreter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "aligned_memory.h"
#include "memory_plan.h"
#include "session.h"

namespace fl {

std::unique_ptr<Interpreter> Interpreter::createFromBuffer(const void* data, size_t size, ReadStatus* status) {
  std::unique_ptr<Interpreter> interpreter(new Interpreter());
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  ReadStatus result = readModel(bytes, size, interpreter->model_);
  if (status) *status = result;
  if (result != ReadStatus::OK) return nullptr;

  // Our own aligned copy: the caller's buffer need not outlive us, and XNNPACK may read past the
  // last constant.
  const uint64_t blobSize = interpreter->model_.weightBlobSize;
  const uint64_t blobOffset = interpreter->model_.weightBlobOffset;
  // Rounds blob plus slack up to whole alignment units: with 16 slack bytes and an alignment of
  // 64, 100 bytes would take 179 / 64 * 64 = 128.
  const size_t padded = (size_t(blobSize) + kTensorSlackBytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  float* weights = static_cast<float*>(alignedAllocate(kBufferAlignment, padded));
  // The status already reads OK here, so only the returned pointer shows this failure.
  if (weights == nullptr) return nullptr;
  std::memset(weights, 0, padded);
  std::memcpy(weights, bytes + blobOffset, size_t(blobSize));
  interpreter->weights_ = std::shared_ptr<float>(weights, alignedFree);
  return interpreter;
}

Interpreter::~Interpreter() = default;

Session* Interpreter::createSession(int32_t threadCount, bool fuseKernels) {
  return createSession(threadCount, fuseKernels ? Fusions::all() : Fusions::none());
}

Session* Interpreter::createSession(int32_t threadCount, Fusions fusions) {
  if (!weights_) return nullptr;
  std::unique_ptr<Session> session = Session::create(model_, weights_, threadCount, fusions);
  if (!session) return nullptr;
  // Growing the vector moves the owning pointers, not the sessions, so pointers returned earlier
  // stay valid.
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

void Interpreter::releaseSession(Session* session) {
  // A null or unknown pointer matches no entry and changes nothing.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [session](const std::unique_ptr<Session>& s) { return s.get() == session; }),
                  sessions_.end());
}

// From here on createSession returns null.
void Interpreter::releaseModel() { weights_.reset(); }

}  // namespace fl
