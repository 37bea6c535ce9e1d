/*
 * Keeps one loaded network and moves data through it: an image is normalized into an input tensor,
 * the session runs, and outputs are looked up by name. The interpreter, the session and both
 * tensor maps form one unit; the maps hold bare pointers to the session's tensors, so they are
 * filled and cleared along with it. A single flag links the input methods to run(): finding a
 * known input raises it, accepting the image lowers it, and run() refuses while it is up. The
 * order of calls is load, input, run, read.
 */
#include "model_runner.h"

#include <exception>

#include "input_normalization.h"
#include "interpreter.h"
#include "session.h"

namespace fl {

ModelRunner::Observer ModelRunner::observer;

ModelRunner::ModelRunner() = default;

ModelRunner::~ModelRunner() { teardown(); }

// Does nothing on an empty runner, so the hook fires once per loaded network. The session is
// released while its interpreter still exists, and the hook runs last, seeing a runner already
// emptied.
void ModelRunner::teardown() {
  if (!interpreter) return;
  interpreter->releaseModel();
  interpreter->releaseSession(session);
  session = nullptr;
  outputTensors.clear();
  inputTensors.clear();
  interpreter.reset();
  if (observer.tornDown) observer.tornDown(*this, observer.context);
}

bool ModelRunner::load(const unsigned char* modelData, uint64_t modelSize, int32_t forwardType_, int32_t threadCount_,
                       int32_t mode_) {
  forwardType = forwardType_;
  threadCount = threadCount_;
  mode = mode_;
  // The previous network goes first, so a failed load leaves the runner empty instead of falling
  // back to the old one.
  teardown();
  inputRejected_ = false;
  try {
    // Held in a local until the session exists and the maps are filled, so the early returns leave
    // the members untouched.
    std::unique_ptr<Interpreter> created = Interpreter::createFromBuffer(modelData, size_t(modelSize));
    if (!created) return false;
    // -1 means no mode was given: the thread count decides.
    Session* createdSession = created->createSession(mode == -1 ? threadCount : mode);
    if (createdSession == nullptr) return false;
    inputTensors = createdSession->inputs();
    outputTensors = createdSession->outputs();
    interpreter = std::move(created);
    session = createdSession;
  } catch (const std::exception&) {
    // A throw while copying the second map would leave the first one filled, hence both are
    // cleared.
    inputTensors.clear();
    outputTensors.clear();
    interpreter.reset();
    session = nullptr;
    return false;
  }
  if (observer.loaded) observer.loaded(*this, observer.context);
  return true;
}

Tensor* ModelRunner::imageInput(const std::string& name, int32_t width, int32_t height) {
  auto found = inputTensors.find(name);
  if (found == inputTensors.end()) return nullptr;
  // Until the image is converted, the input holds values the caller did not ask for.
  inputRejected_ = true;
  const std::vector<int32_t>& stored = found->second->storedShape();  // NHWC
  if (stored.size() != 4 || stored[0] != 1 || stored[1] != height || stored[2] != width || stored[3] != 3) {
    return nullptr;
  }
  return found->second;
}

void ModelRunner::setInput(const std::string& name, const uint8_t* pixels, int32_t width, int32_t height,
                           const std::array<float, 3>& mean, const std::array<float, 3>& norm) {
  Tensor* tensor = imageInput(name, width, height);
  if (tensor == nullptr || pixels == nullptr) return;
  // Inverted once so that each pixel needs only a multiplication. With mean and norm both 127.5,
  // byte 0 becomes -1 and byte 255 becomes 1.
  const float scale[3] = {1.0f / norm[0], 1.0f / norm[1], 1.0f / norm[2]};
  normalizePixels(pixels, static_cast<int64_t>(width) * height, mean.data(), scale, tensor->data());
  // Reached only after the conversion; both early exits above leave a known input refused.
  inputRejected_ = false;
}

int32_t ModelRunner::run() {
  if (session == nullptr) return NOT_LOADED;
  if (inputRejected_) return INPUT_REJECTED;
  try {
    return session->run() ? NO_ERROR : RUN_FAILED;
  } catch (const std::exception&) {
    return RUN_FAILED;
  }
}

float* ModelRunner::imageInputStorage(const std::string& name, int32_t width, int32_t height) {
  Tensor* tensor = imageInput(name, width, height);
  if (tensor == nullptr) return nullptr;
  // Lowered before the caller has written anything, because those writes cannot be observed from
  // here.
  inputRejected_ = false;
  return tensor->data();
}

std::vector<float> ModelRunner::readOutput(const std::string& name) {
  std::vector<float> values;
  readOutput(name, values);
  return values;
}

const float* ModelRunner::outputValues(const std::string& name, int64_t* count) const {
  *count = 0;
  auto found = outputTensors.find(name);
  if (found == outputTensors.end()) return nullptr;
  *count = found->second->elementCount();
  return found->second->data();
}

// Clearing keeps the vector's capacity for reuse. If growing it throws, the caller gets false and
// an empty vector, the same as for an unknown name.
bool ModelRunner::readOutput(const std::string& name, std::vector<float>& values) {
  values.clear();
  try {
    auto found = outputTensors.find(name);
    if (found == outputTensors.end()) return false;
    const Tensor& tensor = *found->second;
    // Outputs are held in the row-major order of their declared shape.
    values.assign(tensor.data(), tensor.data() + tensor.elementCount());
    return true;
  } catch (const std::exception&) {
    values.clear();
    return false;
  }
}

}  // namespace fl
