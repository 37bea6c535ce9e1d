/*
 * Turns a photo, a list of photos, a video or a camera into frames pulled one at a time through
 * next(), each with pixels, source name, output stem, index and timestamp. Photo, video and camera
 * are opened up front and give null on failure, so their sources start from a decoded image or an
 * opened capture. A sequence decodes each photo only when its turn comes. Photos and videos take
 * their stems from the caller's OutputNames, and stream frames append their number to the stem.
 */
#include "frame_sources.h"

#include <cmath>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

namespace flcli {

namespace {

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A leading dot is not an extension: "a/.x" stays ".x", while "a/x.tar.gz" becomes "x.tar".
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// Zero padding makes names sort in frame order: "clip" and 42 give "clip_000042". Numbers above
// 999999 just grow longer.
std::string numbered(const std::string& stem, long index) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%06ld", index);
  return stem + suffix;
}

class PhotoSource : public FrameSource {
 public:
  PhotoSource(cv::Mat image, std::string path, std::string stem)
      : image_(std::move(image)), path_(std::move(path)), stem_(std::move(stem)) {}
  bool next(SourceFrame& frame) override {
    if (done_) return false;
    done_ = true;
    // Copying a cv::Mat shares its pixels, so drawing on frame.bgr also changes image_.
    frame = {image_, path_, stem_, 0, 0};
    return true;
  }
  bool moving() const override { return false; }
  long expectedFrames() const override { return 1; }
  std::string stem() const override { return stem_; }

 private:
  cv::Mat image_;
  std::string path_, stem_;
  bool done_ = false;
};

// Containers may report nothing sensible; only plausible values are used.
double plausibleRate(double reported) { return std::isfinite(reported) && reported > 0.1 && reported <= 1000 ? reported : 30.0; }

class VideoSource : public FrameSource {
 public:
  VideoSource(cv::VideoCapture capture, std::string path, std::string stem, long step, long maxFrames)
      : capture_(std::move(capture)), path_(std::move(path)), stem_(std::move(stem)), step_(step), maxFrames_(maxFrames) {
    fps_ = plausibleRate(capture_.get(cv::CAP_PROP_FPS));
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    // Rounds up because frame 0 is always among those given: 10 frames with step 3 yield 0, 3, 6
    // and 9, and (10 + 2) / 3 = 4. An implausible count leaves -1, not known.
    if (std::isfinite(count) && count >= 1 && count < 1e9) expected_ = (static_cast<long>(count) + step_ - 1) / step_;
    // The limit caps the estimate, or stands in for it when the container gave none.
    if (maxFrames_ > 0 && (expected_ < 0 || expected_ > maxFrames_)) expected_ = maxFrames_;
  }
  bool next(SourceFrame& frame) override {
    if (maxFrames_ > 0 && given_ >= maxFrames_) return false;
    // A new Mat per call gives each delivered frame its own pixels; reusing one would let the next
    // read overwrite a frame the caller still holds.
    cv::Mat image;
    while (capture_.read(image)) {
      // index_ counts every decoded frame, given_ only those delivered. Names and timestamps
      // therefore keep the position in the video: with step 3 at 30 fps, the second frame given is
      // number 3 at 100000 microseconds.
      const long index = index_++;
      // step_ must be at least 1, as it divides here and in the constructor. Skipped frames are
      // still decoded.
      if (index % step_ != 0) continue;
      ++given_;
      // From the frame number, not the container's clock, so that timestamps never go back.
      frame = {image, path_, numbered(stem_, index), index, static_cast<int64_t>(std::llround(index * 1e6 / fps_))};
      return true;
    }
    return false;
  }
  bool moving() const override { return true; }
  bool stream() const override { return true; }
  double framesPerSecond() const override { return fps_; }
  long expectedFrames() const override { return expected_; }
  std::string stem() const override { return stem_; }

 private:
  cv::VideoCapture capture_;
  std::string path_, stem_;
  long step_, maxFrames_;
  long index_ = 0, given_ = 0, expected_ = -1;
  double fps_ = 30.0;
};

class CameraSource : public FrameSource {
 public:
  CameraSource(cv::VideoCapture capture, int device, long maxFrames)
      : capture_(std::move(capture)), name_("camera:" + std::to_string(device)),
        stem_("camera" + std::to_string(device)), maxFrames_(maxFrames), start_(std::chrono::steady_clock::now()) {
    fps_ = plausibleRate(capture_.get(cv::CAP_PROP_FPS));
  }
  bool next(SourceFrame& frame) override {
    if (maxFrames_ > 0 && index_ >= maxFrames_) return false;
    cv::Mat image;
    if (!capture_.read(image)) return false;
    // Taken after read() returns, so the wait for the frame is included. The steady clock ignores
    // changes to the system time, and zero is the moment the source was built.
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const long index = index_++;
    frame = {image, name_, numbered(stem_, index), index,
             std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()};
    return true;
  }
  bool moving() const override { return true; }
  bool stream() const override { return true; }
  double framesPerSecond() const override { return fps_; }
  // A camera has no length of its own; a limit of -1 passes through as "not known".
  long expectedFrames() const override { return maxFrames_; }
  std::string stem() const override { return stem_; }

 private:
  cv::VideoCapture capture_;
  std::string name_, stem_;
  long maxFrames_;
  long index_ = 0;
  double fps_ = 30.0;
  std::chrono::steady_clock::time_point start_;
};

class SequenceSource : public FrameSource {
 public:
  SequenceSource(std::vector<std::string> paths, double fps, long maxFrames, OutputNames& names)
      : paths_(std::move(paths)), fps_(fps), maxFrames_(maxFrames), names_(names) {}
  bool next(SourceFrame& frame) override {
    // Only photos that decode count towards the limit and advance the time. With a good, a bad and
    // a good photo at 25 fps, the last one gets index 1 and 40000 microseconds, leaving no gap.
    while (position_ < paths_.size() && (maxFrames_ <= 0 || given_ < maxFrames_)) {
      const std::string& path = paths_[position_++];
      cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      if (image.empty()) {
        unreadable_.push_back(path);
        continue;
      }
      const long index = given_++;
      // The name is claimed only after decoding succeeded, so an unreadable photo does not use one
      // up.
      frame = {image, path, names_.claim(path), index, static_cast<int64_t>(std::llround(index * 1e6 / fps_))};
      return true;
    }
    return false;
  }
  const std::vector<std::string>& unreadable() const override { return unreadable_; }
  bool moving() const override { return true; }
  double framesPerSecond() const override { return fps_; }
  long expectedFrames() const override {
    // Counts paths before they are read, so unreadable photos make the real number lower.
    const long count = static_cast<long>(paths_.size());
    return maxFrames_ > 0 && maxFrames_ < count ? maxFrames_ : count;
  }

 private:
  std::vector<std::string> paths_;
  double fps_;
  long maxFrames_;
  // Held by reference: the caller's OutputNames must outlive this source.
  OutputNames& names_;
  size_t position_ = 0;
  long given_ = 0;
  std::vector<std::string> unreadable_;
};

}  // namespace

// Extensions are dropped before comparing, so "x.jpg" and "x.png" share a stem. Its counter starts
// at 1 and is raised before use: the results run x, x_2, x_3.
std::string OutputNames::claim(const std::string& path) {
  const std::string stem = baseName(path);
  for (auto& [name, uses] : uses_) {
    if (name == stem) return stem + "_" + std::to_string(++uses);
  }
  uses_.emplace_back(stem, 1);
  return stem;
}

std::unique_ptr<FrameSource> openPhoto(const std::string& path, OutputNames& names) {
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty()) return nullptr;
  return std::make_unique<PhotoSource>(std::move(image), path, names.claim(path));
}

std::unique_ptr<FrameSource> openVideo(const std::string& path, long step, long maxFrames, OutputNames& names) {
  // Named back ends only: left to choose, OpenCV also tries camera libraries on a file it cannot
  // open (slow, noisy, and they leak what they allocate).
  cv::VideoCapture capture(path, cv::CAP_FFMPEG);
  // Image patterns such as "img_%03d.png" are tried second, because a real video's file name may
  // contain a percent sign too.
  if (!capture.isOpened() && path.find('%') != std::string::npos) capture.open(path, cv::CAP_IMAGES);
  if (!capture.isOpened()) return nullptr;
  return std::make_unique<VideoSource>(std::move(capture), path, names.claim(path), step, maxFrames);
}

std::unique_ptr<FrameSource> openCamera(int device, long maxFrames) {
  cv::VideoCapture capture(device, cv::CAP_V4L2);
  if (!capture.isOpened()) return nullptr;
  return std::make_unique<CameraSource>(std::move(capture), device, maxFrames);
}

std::unique_ptr<FrameSource> openSequence(const std::vector<std::string>& paths, double fps, long maxFrames,
                                          OutputNames& names) {
  return std::make_unique<SequenceSource>(paths, fps, maxFrames, names);
}

}  // namespace flcli
