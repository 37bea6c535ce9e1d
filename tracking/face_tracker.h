// Faces followed from frame to frame: each frame's crops come from the previous frame's points;
// the detector only looks for faces that are not followed yet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "affine_warp.h"
#include "detection_box.h"
#include "face_pose.h"
#include "landmark_smoother.h"
#include "pixel_source.h"
#include "point3.h"
#include "rotated_crop.h"
#include "tracker_settings.h"

namespace fl {

class FaceDetector;
class FaceLandmarker;

struct TrackedFace {
  uint64_t id = 0;
  float score = 0.0f;
  RotatedCrop crop;      // the crop this frame's points were found in
  RotatedCrop nextCrop;  // from this frame's points as found, for the next frame
  float faceSize = 0.0f; // longer side of the box around the points, in the eye line's axes
  DetectionBox box{};    // axis-aligned box around the points as found
  Point3 found[kLandmarkCount];
  Point3 reported[kLandmarkCount];  // smoothed when smoothing is on
  LandmarkSmoother smoother;
  FacePose pose;  // from the reported points
};

struct TrackerState {
  std::array<TrackedFace, kMaxTrackedFaces> faces;
  int32_t count = 0;
  uint64_t nextId = 1;
  bool history = false;  // the faces come from the previous frame
  bool hasTimestamp = false;
  int64_t timestampUs = 0;
  int32_t framesUntilDetection = 0;
  int32_t nextTurn = 1;  // the quarter turn the detector tries next while nothing is tracked

  // Copies everything, but only the faces in use.
  void assign(const TrackerState& other);
};

enum class TrackStatus : int32_t {
  Done = 0,
  NetworkFailed = 1,  // a network did not run; the state is as before the frame
};

class FaceTracker {
 public:
  // Loads both networks (one thread each). Throws only what allocation throws.
  explicit FaceTracker(const TrackerSettings& settings);
  ~FaceTracker();
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  bool networksLoaded() const;
  // False when the timestamp is earlier than the previous frame's.
  bool acceptsTimestamp(int64_t timestampUs) const;

  // Follows the faces into `frame`. On Done the new state is kept; otherwise the state before
  // the call stays as it was.
  TrackStatus process(const PixelSource& frame, int64_t timestampUs);
  // Forgets every face and the timestamps; ids go on counting.
  void reset();

  // The faces after the latest successful frame, in no particular order.
  const TrackerState& state() const { return states_[active_]; }
  const TrackerSettings& settings() const { return settings_; }

  // How many detector runs the latest frame took (0..4).
  int32_t detectorRuns() const { return detectorRuns_; }

 private:
  // One landmark pass on `crop`: points in frame pixels, the presence score and (optional) its logit.
  bool landmarkPass(const PixelSource& frame, const RotatedCrop& crop, Point3* points, float* score,
                    float* logit = nullptr);
  bool followFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs);
  // Appends what the detector finds in the frame turned by `quarters` to the candidates.
  bool detectFaces(const PixelSource& frame, int32_t quarters);
  bool findNewFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs);
  void dropDuplicates(TrackerState& work) const;
  bool overlapsTracked(const DetectionBox& box, const TrackerState& work) const;
  void finishFace(TrackedFace& face, const Point3* points, float score, const RotatedCrop& crop) const;

  TrackerSettings settings_;
  std::unique_ptr<FaceDetector> detector_;
  std::unique_ptr<FaceLandmarker> landmarker_;
  std::unique_ptr<HeadPoseSolver> poseSolver_;  // null when the canonical face did not load
  // The state of the latest frame and the one the next frame is worked out in.
  std::unique_ptr<TrackerState[]> states_;
  int32_t active_ = 0;
  int32_t detectorRuns_ = 0;

  // Working storage, sized once.
  InputScaling landmarkScaling_{};  // the landmark network's conversion of its input bytes
  std::vector<uint8_t> detectorInput_;
  std::vector<DetectionBox> turnBoxes_;
  struct Candidate {
    DetectionBox box;  // frame pixels
    float rotation;    // of the face, from the turn the detector saw it in
  };
  std::vector<Candidate> candidates_;
  // A candidate after its landmark passes.
  struct NewFace {
    Point3 points[kLandmarkCount];
    float score;
    float logit;
    RotatedCrop crop;
    DetectionBox box;
  };
  bool measureCandidate(const PixelSource& frame, const Candidate& candidate, NewFace& face);
  std::vector<NewFace> newFaces_;
  std::vector<int32_t> newFaceOrder_;
  Point3 firstPass_[kLandmarkCount];
  Point3 secondPass_[kLandmarkCount];
};

}  // namespace fl
