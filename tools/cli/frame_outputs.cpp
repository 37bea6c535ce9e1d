/*
 * Writes the run's results to disk or standard output. The JSON lines and the overlay video are
 * opened by their first write, so a run without frames creates neither, and a failure is
 * remembered so that later writes return false at once.
 */
#include "frame_outputs.h"

#include <filesystem>
#include <system_error>

namespace flcli {

JsonLinesFile::~JsonLinesFile() { close(); }

bool JsonLinesFile::write(const std::string& line) {
  if (failed_) return false;
  if (file_ == nullptr) {
    file_ = path_ == "-" ? stdout : std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) {
      failed_ = true;
      return false;
    }
  }
  // Flushing after each line lets a reader follow the run and reports a full disk at the line
  // concerned.
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fputc('\n', file_) != EOF &&
                       std::fflush(file_) == 0;
  if (!written) failed_ = true;
  return written;
}

bool JsonLinesFile::close() {
  if (file_ == nullptr) return !failed_;
  // Standard output is only flushed, as the rest of the program may still print to it.
  const bool closed = file_ == stdout ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) failed_ = true;
  return !failed_;
}

bool OverlayVideo::write(const cv::Mat& bgr) {
  if (failed_) return false;
  if (!writer_.isOpened()) {
    // The size test keeps size() - 4 from wrapping around on short paths. Case matters: "a.AVI"
    // gets mp4v.
    const bool avi = path_.size() >= 4 && path_.compare(path_.size() - 4, 4, ".avi") == 0;
    const int codec = avi ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    if (!writer_.open(path_, codec, fps_, bgr.size())) {
      failed_ = true;
      return false;
    }
  }
  writer_.write(bgr);
  return true;
}

bool writeTextFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fputc('\n', file) != EOF;
  // fclose stands first so that it runs even after a failed write.
  return std::fclose(file) == 0 && written;
}

std::string makeDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (std::filesystem::is_directory(path)) return "";
  if (std::filesystem::exists(path)) return "a file of that name is in the way";
  return error ? error.message() : "it is not there after creating it";
}

}  // namespace flcli
