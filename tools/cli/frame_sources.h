// Where frames come from: one photo, a photo sequence, a video file or a capture device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace flcli {

struct SourceFrame {
  cv::Mat bgr;
  std::string source;    // what the frame's JSON names as its source
  std::string stem;      // output file names without extension
  long index = 0;        // frame number within the input
  int64_t timestampUs = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, or false at the end. A frame that cannot be read is reported through
  // unreadable() and skipped.
  virtual bool next(SourceFrame& frame) = 0;
  // Photos of a sequence that could not be read so far.
  virtual const std::vector<std::string>& unreadable() const { return none_; }
  // Frames follow each other in time (video, camera, sequence), as opposed to one photo.
  virtual bool moving() const = 0;
  // A stream that is read as it is decoded (video, camera), as opposed to separate photos.
  virtual bool stream() const { return false; }
  virtual double framesPerSecond() const { return 30.0; }
  // How many frames next() will give, or -1 when not known.
  virtual long expectedFrames() const { return -1; }
  // The input's own output name (OUT/<stem>.jsonl), "" for a sequence of photos with names of their own.
  virtual std::string stem() const { return ""; }

 private:
  std::vector<std::string> none_;
};

// Gives unique output names within a run: a second "b/x.jpg" after "a/x.jpg" becomes x_2.
class OutputNames {
 public:
  std::string claim(const std::string& path);

 private:
  std::vector<std::pair<std::string, int>> uses_;
};

// One photo; null when the file is not a photo OpenCV reads.
std::unique_ptr<FrameSource> openPhoto(const std::string& path, OutputNames& names);

// A video file, every step-th frame, at most maxFrames (-1: all); null when it does not open.
std::unique_ptr<FrameSource> openVideo(const std::string& path, long step, long maxFrames, OutputNames& names);

// Capture device `device`; null when it does not open.
std::unique_ptr<FrameSource> openCamera(int device, long maxFrames);

// Photos as the frames of one sequence, fps apart; unreadable photos are skipped and listed.
std::unique_ptr<FrameSource> openSequence(const std::vector<std::string>& paths, double fps, long maxFrames,
                                          OutputNames& names);

}  // namespace flcli
