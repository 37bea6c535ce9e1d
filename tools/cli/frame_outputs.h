// Where a frame's JSON and overlay go: per-frame files, a JSON lines file, PNGs, an overlay video.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace flcli {

// One JSON object per line; "-" is standard output. Opened on the first line.
class JsonLinesFile {
 public:
  explicit JsonLinesFile(std::string path) : path_(std::move(path)) {}
  ~JsonLinesFile();
  JsonLinesFile(const JsonLinesFile&) = delete;
  JsonLinesFile& operator=(const JsonLinesFile&) = delete;

  bool write(const std::string& line);  // false (once reported) when the file cannot be written
  bool close();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};

// Overlaid frames as one video, opened with the first frame's size.
class OverlayVideo {
 public:
  OverlayVideo(std::string path, double fps) : path_(std::move(path)), fps_(fps) {}
  bool write(const cv::Mat& bgr);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  double fps_;
  cv::VideoWriter writer_;
  bool failed_ = false;
};

bool writeTextFile(const std::string& path, const std::string& text);

// Makes the directory and any of its parents that are missing. Empty when the directory is there
// afterwards, otherwise why not.
std::string makeDirectories(const std::string& path);

}  // namespace flcli
