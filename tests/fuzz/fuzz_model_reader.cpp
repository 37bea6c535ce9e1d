// Fuzz target for the model reader and the session built on what it accepts: the input is a model
// buffer. A buffer that loads is also run once and every output read back, so that a model the
// reader lets through cannot make the executor step outside its tensors either.
#include <cstdint>
#include <string>
#include <vector>

#include "model_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fl::ModelRunner runner;
  if (!runner.load(data, size, 0, 1, -1)) return 0;
  runner.run();
  std::vector<std::string> names;
  for (const auto& output : runner.outputTensors) names.push_back(output.first);
  for (const auto& name : names) runner.readOutput(name);
  return 0;
}
