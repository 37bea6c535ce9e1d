// Faces followed from frame to frame: each frame's crops come from the previous frame's points;
// the detector only looks for faces that are not followed yet, and a new face is searched for in
// stages spread over frames.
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
#include "shot_change.h"
#include "tracker_settings.h"

namespace fl {

class FaceDetector;
class FaceLandmarker;

struct TrackedFace {
  uint64_t id = 0;
  float score = 0.0f;
  int32_t framesTracked = 0;  // 0 on the frame it was taken up
  RotatedCrop crop;      // the crop this frame's points were found in
  RotatedCrop nextCrop;  // from this frame's points as found, for the next frame
  float faceSize = 0.0f; // longer side of the box around the points, in the eye line's axes
  DetectionBox box{};    // axis-aligned box around the points as found
  Point3 found[kLandmarkCount];
  Point3 reported[kLandmarkCount];  // smoothed when smoothing is on
  LandmarkSmoother smoother;
  FacePose pose;  // from the reported points
};

// A levelled fit of a new face at one of its trial turns.
struct TurnFit {
  RotatedCrop next;  // levelled by the fit's own eye line
  float logit = 0.0f;
};

// How far the search for a waiting face has come.
enum class SearchStage : int32_t {
  FirstFit = 0,      // one pass at the detector's own turn, levelled once
  Turns = 1,         // the seven other turns 45 degrees apart, one a step
  RefineFour = 8,    // the best four fits levelled again
  RefineTwo = 9,     // the best two of them levelled again, the best kept
  Confirm = 10,      // a face far from upright: the fit turned by half a turn tried, then the detector
                     // on the levelled crop of the better one
};

// A detector box still being searched for a face.
struct WaitingFace {
  DetectionBox box{};    // frame pixels
  float rotation = 0.0f; // of the face, from the turn the detector saw it in
  float prominence = 0.0f;
  int32_t stage = 0;     // SearchStage; Turns + k after k of the other turns
  TurnFit fits[8];
  // The fit kept after RefineTwo, while it waits for Confirm.
  RotatedCrop crop;
  float score = 0.0f;
  float logit = 0.0f;
  Point3 points[kLandmarkCount];
};

// A place where a search found no face, or a face was dropped right after it was taken up: the
// detector's boxes there are passed over while `runsLeft` detector runs go by. Each time the place
// fails again it is passed over twice as long.
struct RememberedPlace {
  DetectionBox box{};
  int32_t runsLeft = 0;
  int32_t failures = 0;
};

// Detections waiting to be searched: a crowd's, twice the most faces a tracker follows.
constexpr int32_t kMaxWaitingFaces = 2 * kMaxTrackedFaces;
constexpr int32_t kMaxRememberedPlaces = 16;

struct TrackerState {
  std::array<TrackedFace, kMaxTrackedFaces> faces;
  int32_t count = 0;
  uint64_t nextId = 1;
  bool history = false;  // the faces come from the previous frame
  bool hasTimestamp = false;
  int64_t timestampUs = 0;
  int32_t framesUntilDetection = 0;
  int32_t nextTurn = 1;  // the quarter turn the detector tries next while nothing is tracked
  std::array<WaitingFace, kMaxWaitingFaces> waiting;
  int32_t waitingCount = 0;
  std::array<RememberedPlace, kMaxRememberedPlaces> remembered;
  int32_t rememberedCount = 0;
  FrameThumbnail thumbnail;  // of the latest frame, for telling a cut

  // Copies everything, but only the faces in use.
  void assign(const TrackerState& other);
  // Forgets the faces, the waiting searches and the remembered places (a cut, a reset).
  void forgetFaces();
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

  // The faces after the latest successful frame: those tracked longest first, faces taken up on the
  // same frame the most prominent first.
  const TrackerState& state() const { return states_[active_]; }
  const TrackerSettings& settings() const { return settings_; }

  // What the latest frame took: detector runs and landmark passes, and whether it began a new shot.
  int32_t detectorRuns() const { return detectorRuns_; }
  int32_t landmarkPasses() const { return landmarkPasses_; }
  bool cutDetected() const { return cutDetected_; }

 private:
  // One landmark pass on `crop`: points in frame pixels, the presence score and (optional) its logit.
  bool landmarkPass(const PixelSource& frame, const RotatedCrop& crop, Point3* points, float* score,
                    float* logit = nullptr);
  bool followFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs);
  // Appends what the detector finds in the frame turned by `quarters` to the candidates.
  bool detectFaces(const PixelSource& frame, int32_t quarters);
  bool findNewFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs);
  // The candidates not at a tracked face, a waiting one or a remembered place join the waiting ones.
  void queueCandidates(const PixelSource& frame, TrackerState& work) const;
  // Advances the waiting searches, cheapest stage first, while `budget` passes last.
  bool searchWaiting(const PixelSource& frame, TrackerState& work, int64_t timestampUs, int32_t budget);
  // One stage of one waiting face; `done` when it left the queue (taken up or given up).
  bool advanceSearch(const PixelSource& frame, TrackerState& work, WaitingFace& waiting, int64_t timestampUs,
                     bool& done);
  // A fit at `crop`: one pass, levelled by its own eye line, a second pass there.
  bool levelledFit(const PixelSource& frame, const RotatedCrop& crop, TurnFit& fit, float* firstEyeLine,
                   float* settledTurn);
  bool finalFit(const PixelSource& frame, WaitingFace& waiting, const RotatedCrop& crop);
  // Whether the detector sees a face upright in the face's levelled crop.
  bool confirmedUpright(const PixelSource& frame, const WaitingFace& waiting, bool& confirmed);
  void takeUp(TrackerState& work, const WaitingFace& waiting, int64_t timestampUs) const;
  void rememberPlace(TrackerState& work, const DetectionBox& box) const;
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
  int32_t landmarkPasses_ = 0;
  bool cutDetected_ = false;
  int32_t turnSearches_ = 0;  // waiting faces that went on to the search over turns this frame

  // Working storage, sized once.
  InputScaling landmarkScaling_{};  // the landmark network's conversion of its input bytes
  std::vector<uint8_t> detectorInput_;
  std::vector<DetectionBox> turnBoxes_;
  struct Candidate {
    DetectionBox box;  // frame pixels
    float rotation;    // of the face, from the turn the detector saw it in
  };
  std::vector<Candidate> candidates_;
  Point3 firstPass_[kLandmarkCount];
  Point3 secondPass_[kLandmarkCount];
  // The latest levelled fit's crop, score and (where kept) points.
  RotatedCrop levelledCrop_;
  float levelledScore_ = 0.0f;
  Point3 levelledPoints_[kLandmarkCount];
};

}  // namespace fl
