// One network, loaded from a model buffer in memory, fed with 8-bit images and read back by name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fl {

class Interpreter;  // the parsed model (runtime/interpreter.h)
class Session;      // the planned executor on it; belongs to the interpreter
class Tensor;       // a tensor of the session

// Status of run(); 0 means done.
enum ErrorCode : int32_t {
  NO_ERROR = 0,
  NOT_LOADED = 1,
  RUN_FAILED = 2,
  // The latest setInput on a known input was refused (image or shape do not fit the input); the
  // input holds older values, so run() refuses to run until a setInput succeeds.
  INPUT_REJECTED = 3,
};

// Host layouts that setInput accepts.
enum DimensionType : int32_t {
  TENSORFLOW = 0,  // NHWC
  CAFFE = 1,       // NCHW
};

class ModelRunner {
 public:
  ModelRunner();
  ~ModelRunner();
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  // False when the buffer is rejected; the runner is then left empty.
  bool load(const unsigned char* modelData, uint64_t modelSize, int32_t forwardType, int32_t threadCount,
            int32_t mode);
  // The storage of input `name` when it holds 1 x height x width x 3 floats (NHWC), for a caller that
  // converts its image straight into it instead of handing over bytes; null on an empty runner, an
  // unknown name or another shape (a known name then refuses to run, as after a rejected setInput).
  // A non-null result stands for a successful setInput: the caller writes every value before run().
  float* imageInputStorage(const std::string& name, int32_t width, int32_t height);
  // (byte - mean) * (1 / norm) per channel from `width` x `height` pixels of 3 bytes, rows packed,
  // into input `name` held as 1 x height x width x 3; nothing happens on an empty runner or an
  // unknown name, and nothing is allocated. Null pixels or a size that does not match the input
  // leave the input as it was and make run() return INPUT_REJECTED until the next successful input.
  // dimensionType stays as it is.
  void setInput(const std::string& name, const uint8_t* pixels, int32_t width, int32_t height,
                const std::array<float, 3>& mean, const std::array<float, 3>& norm);
  // NO_ERROR, NOT_LOADED, INPUT_REJECTED (nothing runs) or RUN_FAILED.
  int32_t run();
  // Every element of output `name` in its declared shape's order; empty for an unknown name.
  std::vector<float> readOutput(const std::string& name);
  // The values of output `name` where the session holds them, valid until the next run or load,
  // and their count; null (count 0) for an unknown name.
  const float* outputValues(const std::string& name, int64_t* count) const;
  // The same into `values`, whose storage is reused, so that a pass reading outputs of unchanged
  // sizes allocates nothing; false, with `values` empty, for an unknown name.
  bool readOutput(const std::string& name, std::vector<float>& values);

  int32_t forwardType = 0;
  int32_t threadCount = 1;
  int32_t mode = -1;
  std::shared_ptr<Interpreter> interpreter;
  Session* session = nullptr;
  std::map<std::string, Tensor*> inputTensors;
  std::map<std::string, Tensor*> outputTensors;
  int32_t dimensionType = TENSORFLOW;

  // Lifecycle hooks for tests: called after every successful load and at every teardown of a
  // runner that held an interpreter. Null in normal use.
  struct Observer {
    void (*loaded)(const ModelRunner& runner, void* context) = nullptr;
    void (*tornDown)(const ModelRunner& runner, void* context) = nullptr;
    void* context = nullptr;
  };
  static Observer observer;

 private:
  void teardown();
  // The input named `name` when it exists and holds 1 x height x width x 3, else null; either way a
  // known name marks the input refused until the caller's conversion is done.
  Tensor* imageInput(const std::string& name, int32_t width, int32_t height);

  bool inputRejected_ = false;
};

}  // namespace fl
