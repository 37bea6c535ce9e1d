// The face boxes annotated in dlib's example dataset files (testing.xml, training.xml).
#pragma once

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

struct AnnotatedImage {
  std::string file;
  std::vector<cv::Rect> faces;
};

inline std::vector<AnnotatedImage> readDlibFaceBoxes(const std::string& xmlPath) {
  std::ifstream in(xmlPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  const std::regex image("<image file='([^']+)'[^>]*>([\\s\\S]*?)</image>");
  const std::regex box("<box top='(-?\\d+)' left='(-?\\d+)' width='(\\d+)' height='(\\d+)'");
  std::vector<AnnotatedImage> images;
  for (auto i = std::sregex_iterator(xml.begin(), xml.end(), image); i != std::sregex_iterator(); ++i) {
    AnnotatedImage entry;
    entry.file = (*i)[1];
    const std::string body = (*i)[2];
    for (auto b = std::sregex_iterator(body.begin(), body.end(), box); b != std::sregex_iterator(); ++b)
      entry.faces.emplace_back(std::stoi((*b)[2]), std::stoi((*b)[1]), std::stoi((*b)[3]), std::stoi((*b)[4]));
    images.push_back(std::move(entry));
  }
  return images;
}
