/*
 * Parses the embedded model bytes on the first call into a function-local static, then hands every
 * caller that same model, or null with its stored error.
 */
#include "embedded_face_model.h"

#include "embedded_models.h"
#include "face_model_format.h"

namespace fl {
namespace {

struct LoadedModel {
  CanonicalFaceModel model;
  std::string error;
  bool ok = false;
  LoadedModel() { ok = readFaceModel(faceModel, size_t(faceModelSize), model, error); }
};

}  // namespace

const CanonicalFaceModel* embeddedFaceModel(std::string* error) {
  static const LoadedModel loaded;
  if (error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.model : nullptr;
}

}  // namespace fl
