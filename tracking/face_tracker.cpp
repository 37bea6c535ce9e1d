#include "face_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "affine_warp.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "quarter_turn.h"

namespace fl {

namespace {
// The thresholds the three exports' detector runs with.
constexpr float kDetectorScore = 0.7f;
constexpr float kDetectorOverlap = 0.3f;
// The first pass around a detector box: its longer side enlarged like a landmark crop.
constexpr float kDetectionCropScale = 1.5f;
// Turns of the first square around a new face (every 45 degrees), and how many of their levelled
// fits are levelled again in each round after the first.
constexpr int32_t kSearchTurns = 8;
constexpr int32_t kRefinedTurns[] = {4, 2};
// Candidate boxes measured per frame at most.
constexpr size_t kMeasuredCandidates = 24;
// A crop whose successor would lie within these of it stays where it is (fractions of its side;
// the turn in radians is twice the fraction): a still face is then seen through the same pixels
// from frame to frame, and its points do not follow their own noise through the crop.
constexpr float kCropHold = 0.04f;

bool cropHolds(const RotatedCrop& crop, const RotatedCrop& next) {
  const float shift = std::hypot(next.centerX - crop.centerX, next.centerY - crop.centerY);
  const float turn = std::fabs(std::remainder(next.rotation - crop.rotation, static_cast<float>(2.0 * M_PI)));
  return shift < kCropHold * crop.size && std::fabs(next.size - crop.size) < 1.5f * kCropHold * crop.size &&
         turn < 2.0f * kCropHold;
}

// Outside the frame the networks see black, as the three exports' padding.
constexpr uint8_t kBorder = 0;
}  // namespace

void TrackerState::assign(const TrackerState& other) {
  for (int32_t i = 0; i < other.count; ++i) faces[i] = other.faces[i];
  count = other.count;
  nextId = other.nextId;
  history = other.history;
  hasTimestamp = other.hasTimestamp;
  timestampUs = other.timestampUs;
  framesUntilDetection = other.framesUntilDetection;
  nextTurn = other.nextTurn;
}

FaceTracker::FaceTracker(const TrackerSettings& settings)
    : settings_(settings),
      detector_(std::make_unique<FaceDetector>(1, kDetectorScore, kDetectorOverlap)),
      landmarker_(std::make_unique<FaceLandmarker>(1)),
      poseSolver_(makeHeadPoseSolver()),
      states_(std::make_unique<TrackerState[]>(2)),
      detectorInput_(static_cast<size_t>(detector_->inputSize[0]) * detector_->inputSize[1] * 3) {
  for (int32_t c = 0; c < 3; ++c) {
    landmarkScaling_.mean[c] = landmarker_->meanValues[c];
    landmarkScaling_.scale[c] = 1.0f / landmarker_->normValues[c];
  }
  turnBoxes_.reserve(64);
  candidates_.reserve(64);
  newFaces_.resize(kMeasuredCandidates);
  newFaceOrder_.resize(kMeasuredCandidates);
}

FaceTracker::~FaceTracker() = default;

bool FaceTracker::networksLoaded() const {
  return detector_->runner.session != nullptr && landmarker_->runner.session != nullptr;
}

bool FaceTracker::acceptsTimestamp(int64_t timestampUs) const {
  const TrackerState& current = state();
  return !current.hasTimestamp || timestampUs >= current.timestampUs;
}

void FaceTracker::reset() {
  TrackerState& current = states_[active_];
  current.count = 0;
  current.history = false;
  current.hasTimestamp = false;
  current.timestampUs = 0;
  current.framesUntilDetection = 0;
  current.nextTurn = 1;
}

TrackStatus FaceTracker::process(const PixelSource& frame, int64_t timestampUs) {
  TrackerState& work = states_[1 - active_];
  work.assign(states_[active_]);
  detectorRuns_ = 0;
  if (settings_.stillImages) {
    work.count = 0;
    work.history = false;
  }
  if (!followFaces(frame, work, timestampUs)) return TrackStatus::NetworkFailed;
  if (!findNewFaces(frame, work, timestampUs)) return TrackStatus::NetworkFailed;
  estimateFacePoses(poseSolver_.get(), settings_, frame.width, frame.height, work);
  work.history = !settings_.stillImages;
  work.hasTimestamp = true;
  work.timestampUs = timestampUs;
  active_ = 1 - active_;
  return TrackStatus::Done;
}

bool FaceTracker::landmarkPass(const PixelSource& frame, const RotatedCrop& crop, Point3* points, float* score,
                               float* logit) {
  // The crop goes straight into the network's input as its float values: no byte copy between.
  float* input = landmarker_->networkInput();
  if (input != nullptr) {
    warpAffineToScaledRgb(frame, cropSamplingMap(crop, kLandmarkInputSize), input, kLandmarkInputSize,
                          kLandmarkInputSize, kBorder, landmarkScaling_);
  }
  const int32_t status = landmarker_->inferWritten(kLandmarkInputSize, kLandmarkInputSize, points, score);
  // Short outputs give zeros and the score 0, which the presence threshold drops.
  if (status != kLandmarksDone && status != kLandmarksShortOutput) return false;
  if (logit != nullptr) {
    *logit = status == kLandmarksDone ? landmarker_->latestPresenceLogit() : -std::numeric_limits<float>::infinity();
  }
  cropPointsToFrame(crop, kLandmarkInputSize, points, kLandmarkCount);
  return true;
}

void FaceTracker::finishFace(TrackedFace& face, const Point3* points, float score, const RotatedCrop& crop) const {
  std::copy(points, points + kLandmarkCount, face.found);
  face.score = score;
  face.crop = crop;
  const RotatedCrop next =
      cropAroundPoints(points, kLandmarkCount, eyeLineAngle(points), kLandmarkCropScale, &face.faceSize);
  face.nextCrop = cropHolds(crop, next) ? crop : next;
  face.box = boxAroundPoints(points, kLandmarkCount);
}

bool FaceTracker::followFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs) {
  if (!work.history) {
    work.count = 0;
    return true;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < work.count; ++i) {
    TrackedFace& face = work.faces[i];
    const RotatedCrop crop = face.nextCrop;
    float score = 0.0f;
    if (!landmarkPass(frame, crop, firstPass_, &score)) return false;
    if (!(score >= settings_.presenceThreshold)) continue;
    if (kept != i) work.faces[kept] = face;
    TrackedFace& follower = work.faces[kept++];
    finishFace(follower, firstPass_, score, crop);
    if (settings_.smoothing) {
      follower.smoother.step(follower.found, follower.faceSize, timestampUs, settings_.filter, follower.reported);
    } else {
      std::copy(follower.found, follower.found + kLandmarkCount, follower.reported);
    }
  }
  work.count = kept;
  dropDuplicates(work);
  return true;
}

void FaceTracker::dropDuplicates(TrackerState& work) const {
  // Two crops that drifted onto one face: the face keeps the older id.
  int32_t kept = 0;
  for (int32_t i = 0; i < work.count; ++i) {
    bool duplicate = false;
    for (int32_t j = 0; j < kept && !duplicate; ++j) {
      duplicate = sameFaceBoxes(work.faces[i].box, work.faces[j].box, settings_.sameFaceIou);
    }
    if (duplicate) continue;
    if (kept != i) work.faces[kept] = work.faces[i];
    ++kept;
  }
  work.count = kept;
}

bool FaceTracker::overlapsTracked(const DetectionBox& box, const TrackerState& work) const {
  for (int32_t i = 0; i < work.count; ++i) {
    if (sameFaceBoxes(box, work.faces[i].box, settings_.sameFaceIou)) return true;
  }
  return false;
}

bool FaceTracker::detectFaces(const PixelSource& frame, int32_t quarters) {
  const QuarterTurn turn = quarterTurn(frame.width, frame.height, quarters);
  const int32_t width = detector_->inputSize[0];
  const int32_t height = detector_->inputSize[1];
  warpAffineToRgb(frame, turnedSamplingMap(turn, width, height), detectorInput_.data(), width, height, kBorder);
  ++detectorRuns_;
  if (detector_->detectPrepared(detectorInput_.data(), turn.width, turn.height, turnBoxes_) != 0) return false;
  for (const DetectionBox& box : turnBoxes_) {
    const DetectionBox inFrame = turnedBoxToFrame(turn, box);
    // The same face seen in two turns: the better score stays.
    bool merged = false;
    for (Candidate& candidate : candidates_) {
      if (boxOverlap(candidate.box, inFrame) > settings_.sameFaceIou) {
        if (inFrame.score > candidate.box.score) candidate = {inFrame, turn.faceRotation};
        merged = true;
        break;
      }
    }
    if (!merged) candidates_.push_back({inFrame, turn.faceRotation});
  }
  return true;
}

bool FaceTracker::findNewFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs) {
  const bool withoutHistory = !work.history;
  if (work.framesUntilDetection > 0) --work.framesUntilDetection;
  if (work.count >= settings_.maxFaces) return true;
  if (work.count > 0 && work.framesUntilDetection > 0) return true;
  work.framesUntilDetection = settings_.detectionInterval;

  candidates_.clear();
  if (!detectFaces(frame, 0)) return false;
  if (settings_.rotatedDetection && work.count == 0) {
    if (withoutHistory) {
      // Without history there is time for all turns: an upside-down face is often missed upright
      // while the detector finds something else there.
      for (int32_t quarters = 1; quarters <= 3; ++quarters) {
        if (!detectFaces(frame, quarters)) return false;
      }
    } else if (candidates_.empty()) {
      if (!detectFaces(frame, work.nextTurn)) return false;
      work.nextTurn = work.nextTurn % 3 + 1;
    }
  }
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.box.score > b.box.score; });
  // Every candidate is measured before any is taken: the detector's best box is not always the
  // landmark network's best face.
  const size_t measured = std::min(candidates_.size(), newFaces_.size());
  size_t kept = 0;
  for (size_t i = 0; i < measured; ++i) {
    if (overlapsTracked(candidates_[i].box, work)) continue;
    NewFace& face = newFaces_[kept];
    if (!measureCandidate(frame, candidates_[i], face)) return false;
    if (face.score >= settings_.presenceThreshold) ++kept;
  }
  for (size_t i = 0; i < kept; ++i) newFaceOrder_[i] = static_cast<int32_t>(i);
  std::stable_sort(newFaceOrder_.begin(), newFaceOrder_.begin() + kept,
                   [this](int32_t a, int32_t b) { return newFaces_[a].logit > newFaces_[b].logit; });
  for (size_t i = 0; i < kept && work.count < settings_.maxFaces; ++i) {
    const NewFace& found = newFaces_[newFaceOrder_[i]];
    if (overlapsTracked(found.box, work)) continue;
    TrackedFace& face = work.faces[work.count++];
    face.id = work.nextId++;
    finishFace(face, found.points, found.score, found.crop);
    face.smoother.start(face.found, timestampUs, face.reported);
  }
  return true;
}

bool FaceTracker::measureCandidate(const PixelSource& frame, const Candidate& candidate, NewFace& face) {
  // The landmark network calls a face at the wrong turn a face too and places the points as if it
  // were upright there; such a fit stays where it is when its crop is levelled by its own eye line,
  // and its presence logit stays where it is too. A fit near the right way up moves to the face's own
  // eye line, and its logit climbs with each levelled pass, most on small or profile faces, where a
  // single levelled pass can still leave it below a wrong fit. So the square around the box is tried
  // in kSearchTurns turns, each fit is levelled once, and the best fits by logit are levelled again
  // in rounds that keep fewer and fewer of them before the highest is taken.
  struct TurnFit {
    RotatedCrop next;  // levelled by the fit's own eye line
    float logit;
  };
  TurnFit fits[kSearchTurns];
  for (int32_t turn = 0; turn < kSearchTurns; ++turn) {
    const float rotation =
        candidate.rotation + static_cast<float>(2.0 * M_PI / kSearchTurns) * static_cast<float>(turn);
    float score = 0.0f;
    float logit = 0.0f;
    if (!landmarkPass(frame, cropAroundBox(candidate.box, rotation, kDetectionCropScale), firstPass_, &score,
                      &logit)) {
      return false;
    }
    const RotatedCrop levelled =
        cropAroundPoints(firstPass_, kLandmarkCount, eyeLineAngle(firstPass_), kLandmarkCropScale);
    if (!landmarkPass(frame, levelled, secondPass_, &score, &logit)) return false;
    fits[turn] = {cropAroundPoints(secondPass_, kLandmarkCount, eyeLineAngle(secondPass_), kLandmarkCropScale),
                  logit};
  }
  const auto higherLogit = [](const TurnFit& a, const TurnFit& b) { return a.logit > b.logit; };
  for (const int32_t kept : kRefinedTurns) {
    std::stable_sort(fits, fits + kSearchTurns, higherLogit);
    for (int32_t i = 0; i < kept; ++i) {
      float score = 0.0f;
      if (!landmarkPass(frame, fits[i].next, secondPass_, &score, &fits[i].logit)) return false;
      fits[i].next = cropAroundPoints(secondPass_, kLandmarkCount, eyeLineAngle(secondPass_), kLandmarkCropScale);
    }
    // The fits not levelled again this round drop out of the next.
    for (int32_t i = kept; i < kSearchTurns; ++i) fits[i].logit = -std::numeric_limits<float>::infinity();
  }
  std::stable_sort(fits, fits + kSearchTurns, higherLogit);
  // Then the pass on the crop levelled by the best fit's latest points.
  face.crop = fits[0].next;
  if (!landmarkPass(frame, face.crop, face.points, &face.score, &face.logit)) return false;
  face.box = boxAroundPoints(face.points, kLandmarkCount);
  return true;
}

}  // namespace fl
