// Build step: the published canonical face model (protocol-buffers file) to our compact form.
// Refuses a damaged or foreign input with the reader's message, so the build stops there.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "canonical_model_proto.h"
#include "face_model_format.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <canonical model .binarypb> <output>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fl::CanonicalFaceModel model;
  std::string error;
  if (!fl::readCanonicalModelProto(bytes.data(), bytes.size(), model, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  const std::vector<uint8_t> out = fl::writeFaceModel(model);
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
