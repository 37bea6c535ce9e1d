// dlib's annotated example faces (training_with_face_landmarks.xml, testing_with_face_landmarks.xml):
// each face's box and its 68 points, and how far our mesh lies from them.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fltest {

struct AnnotatedFace {
  std::string file;
  cv::Rect box;
  std::vector<cv::Point2f> parts;  // 68 points
};

inline std::vector<AnnotatedFace> readAnnotatedFaces(const std::string& xmlPath) {
  std::ifstream in(xmlPath);
  std::vector<AnnotatedFace> faces;
  const std::regex image("<image file='([^']+)'");
  const std::regex box("<box top='(-?\\d+)' left='(-?\\d+)' width='(\\d+)' height='(\\d+)'");
  const std::regex part("<part name='(\\d+)' x='(-?\\d+)' y='(-?\\d+)'");
  std::string file;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, image)) {
      file = m[1];
    } else if (std::regex_search(line, m, box)) {
      faces.push_back({file, cv::Rect(std::stoi(m[2]), std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[4])), {}});
    } else if (std::regex_search(line, m, part) && !faces.empty()) {
      faces.back().parts.emplace_back(std::stof(m[2]), std::stof(m[3]));
    }
  }
  return faces;
}

// Both files of a dlib faces folder, training first.
inline std::vector<AnnotatedFace> readAllAnnotatedFaces(const std::string& dir) {
  std::vector<AnnotatedFace> faces = readAnnotatedFaces(dir + "/training_with_face_landmarks.xml");
  for (AnnotatedFace& f : readAnnotatedFaces(dir + "/testing_with_face_landmarks.xml")) faces.push_back(std::move(f));
  return faces;
}

// Mesh point -> 68-point index: eye corners, nose tip, mouth corners, chin.
constexpr int kMeshToAnnotation[][2] = {{33, 36}, {133, 39}, {362, 42}, {263, 45},
                                        {1, 30},  {61, 48},  {291, 54}, {152, 8}};

// The scale of all errors: the distance between the two outer eye corners.
inline double outerEyeCornerDistance(const std::vector<cv::Point2f>& parts) {
  return cv::norm(parts[45] - parts[36]);
}

// Mean distance of the eight pairs, over the outer-eye-corner distance. meshPoint(i) gives mesh
// point i in the same pixels as the annotation.
template <typename MeshPoint>
double annotationError(MeshPoint&& meshPoint, const std::vector<cv::Point2f>& parts) {
  double error = 0;
  for (const auto& [mesh, annotated] : kMeshToAnnotation) {
    const cv::Point2f p = meshPoint(mesh);
    error += cv::norm(p - parts[annotated]);
  }
  return error / (static_cast<double>(std::size(kMeshToAnnotation)) * outerEyeCornerDistance(parts));
}

}  // namespace fltest
