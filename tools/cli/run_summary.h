// What a run did, for the closing line: frames, faces, ids and the libraries' time per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "frame_json.h"
#include "frame_result.h"

namespace flcli {

class RunSummary {
 public:
  void add(const FrameResult& result);

  long frames() const { return frames_; }
  long framesWithFace() const { return framesWithFace_; }
  long faces() const { return faces_; }
  long failures() const { return failures_; }
  size_t idsSeen() const { return ids_.size(); }
  double meanMilliseconds() const;
  double p95Milliseconds() const;  // nearest rank

  // "summary: ..." on one line, without the newline.
  std::string line() const;
  Json json() const;

 private:
  long frames_ = 0, framesWithFace_ = 0, faces_ = 0, failures_ = 0;
  std::set<uint64_t> ids_;
  std::vector<double> milliseconds_;
};

// The "frame i of n" line while a video runs. On a terminal it is redrawn in place; into a file or
// a pipe, where carriage returns would pile up into one endless line, it is printed as a line of
// its own every few seconds and once at the end.
class ProgressLine {
 public:
  explicit ProgressLine(FILE* stream);
  void update(const std::string& text);
  void breakLine();  // before a message of its own: the live line stays above it
  void finish();

 private:
  FILE* stream_;
  bool terminal_;
  std::string pending_;  // not printed yet (not on a terminal)
  bool shown_ = false;   // a live line is on the terminal
  std::chrono::steady_clock::time_point lastPrinted_;
};

}  // namespace flcli
