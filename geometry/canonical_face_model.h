// The canonical face: the mesh the pose is fitted to, in centimetres, and the landmark weights of
// the fit. Vertex i is face-mesh point i (0..467); the iris points have no vertex.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fl {

constexpr int kCanonicalVertexCount = 468;

struct CanonicalFaceModel {
  // x towards the face's own left (the image's right when the face looks at the camera), y up,
  // z out of the face (the nose tip has the largest z).
  std::array<std::array<float, 3>, kCanonicalVertexCount> vertices{};
  // Weight of each vertex in the fit; zero for the vertices the fit leaves out.
  std::array<float, kCanonicalVertexCount> weights{};
  // Triangles of the mesh as vertex ids, for drawing it.
  std::vector<std::array<uint16_t, 3>> triangles;
};

}  // namespace fl
