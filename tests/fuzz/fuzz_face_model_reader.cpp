// Fuzz target for the two readers of the canonical face: the input is taken as the published
// protocol-buffers file and as our compact form. A model the first accepts must come through the
// compact form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "canonical_model_proto.h"
#include "face_model_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fl::CanonicalFaceModel model;
  std::string error;
  if (fl::readCanonicalModelProto(data, size, model, error)) {
    const std::vector<uint8_t> compact = fl::writeFaceModel(model);
    fl::CanonicalFaceModel back;
    if (!fl::readFaceModel(compact.data(), compact.size(), back, error) || back.vertices != model.vertices ||
        back.weights != model.weights || back.triangles != model.triangles) {
      std::abort();
    }
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  fl::readFaceModel(data, size, model, error);
  return 0;
}
