// The face boxes annotated in dlib's example dataset files (testing.xml, training.xml).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

// Finds tags by plain string search, without an XML parser: each image block becomes one entry,
// and the box tags inside it become its rectangles in text order. Attribute values must stand in
// single quotes. A file that cannot be opened gives an empty list, while a box without one of its
// four numbers makes std::stoi throw.
struct AnnotatedImage {
  std::string file;
  std::vector<cv::Rect> faces;
};

// Value of attribute `name` inside the tag text `tag`, or "" when absent.
inline std::string dlibAttribute(const std::string& tag, const std::string& name) {
  // The leading space stops a name from matching the tail of a longer one, as "top" would inside
  // "desktop".
  const std::string key = " " + name + "='";
  const size_t start = tag.find(key);
  if (start == std::string::npos) return "";
  const size_t from = start + key.size();
  return tag.substr(from, tag.find('\'', from) - from);
}

inline std::vector<AnnotatedImage> readDlibFaceBoxes(const std::string& xmlPath) {
  std::ifstream in(xmlPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  std::vector<AnnotatedImage> images;
  for (size_t at = xml.find("<image "); at != std::string::npos; at = xml.find("<image ", at + 1)) {
    const size_t end = xml.find("</image>", at);
    // Cutting at the closing tag keeps the boxes of later images out of this entry.
    const std::string body = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    AnnotatedImage entry;
    entry.file = dlibAttribute(body.substr(0, body.find('>')), "file");
    for (size_t b = body.find("<box "); b != std::string::npos; b = body.find("<box ", b + 1)) {
      const std::string tag = body.substr(b, body.find('>', b) - b);
      entry.faces.emplace_back(std::stoi(dlibAttribute(tag, "left")), std::stoi(dlibAttribute(tag, "top")),
                               std::stoi(dlibAttribute(tag, "width")), std::stoi(dlibAttribute(tag, "height")));
    }
    images.push_back(std::move(entry));
  }
  return images;
}
