// The plain numpy run of the original face-mesh file (tests/facemesh/reference_facemesh.py): it shares
// nothing with the converter or the runtime, so what our network and landmark pass produce can be
// measured against it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fltest {

// Number of values the reference writes: the seven outputs one after another.
constexpr size_t kFacemeshReferenceValues = 1869;

// input: 1 x 192 x 192 x 3 float32 values, channels last, as the network takes them. The input and
// output files are written next to `pathStem` (ending .in.f32 / .out.f32) and kept for a look.
// Returns the outputs in the network's order, or fewer values when the run failed.
inline std::vector<float> runFacemeshReference(const std::vector<float>& input, const std::string& pathStem) {
  const std::string inPath = pathStem + ".in.f32";
  const std::string outPath = pathStem + ".out.f32";
  std::ofstream(inPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
  std::remove(outPath.c_str());
  const std::string command = std::string(FL_PYTHON) + " " + FL_SOURCE_DIR +
                              "/tests/facemesh/reference_facemesh.py " + FL_LANDMARK_TFLITE_PATH + " " + inPath +
                              " " + outPath;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(outPath, std::ios::binary);
  std::vector<float> values;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

}  // namespace fltest
