#include "face_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "affine_warp.h"
#include "face_detector.h"
#include "face_landmarker.h"
#include "face_prominence.h"
#include "quarter_turn.h"

namespace fl {

namespace {
// The thresholds the three exports' detector runs with.
constexpr float kDetectorScore = 0.7f;
constexpr float kDetectorOverlap = 0.3f;
// The first pass around a detector box: its longer side enlarged like a landmark crop.
constexpr float kDetectionCropScale = 1.5f;
// A first fit at the detector's own turn is taken when its levelled pass's presence logit is at
// least kFirstFitLogit (on the annotated dlib faces, clear faces the right way up score 12.6 to 30
// and fits of a face upside down up to about 11), no pass on the square a quarter turn either way
// comes within kSideMargin of it (upright fits lead those passes by 6.6 or more; a face on its side
// fitted upright trails them by 10 or more; such fits score 15.2 at most, so a fit at kSureLogit or
// more needs no such pass), the first pass's eye line lies within
// kFirstTurnAgreement of the turn (the detector sees faces up to about 45 degrees from upright in
// each turn) and the levelled pass's eye line within kSettledTurn of its crop (the fit moved onto
// the face's own eye line and stays there).
constexpr float kFirstFitLogit = 12.0f;
constexpr float kSideMargin = 3.0f;
constexpr float kSureLogit = 18.0f;
constexpr float kFirstTurnAgreement = 50.0f * static_cast<float>(M_PI / 180.0);
constexpr float kSettledTurn = 15.0f * static_cast<float>(M_PI / 180.0);
// A face further than this from upright was found only in a turned view of it: it must be seen by
// the detector upright in its own levelled crop, which hands, ears and prints fail.
constexpr float kTurnedFace = 45.0f * static_cast<float>(M_PI / 180.0);
// That crop, enlarged so that the face fills the detector's input as a near face fills a frame.
constexpr float kConfirmCropScale = 1.5f;
// The search over turns keeps its best fit only at this presence logit or more: on the annotated
// faces at every roll the kept fits score 13.8 or more; a shirt's print fitted as a face about 7.
constexpr float kSearchedLogit = 9.0f;
// The trial turns of the search, and how many of their levelled fits are levelled again in each
// round after the first.
constexpr int32_t kSearchTurns = 8;
constexpr int32_t kRefinedTurns[] = {4, 2};
// In video, the passes the search for new faces may take in one frame (one stage always runs, so a
// face whose first fit is clear is taken up on the frame it is detected; the costliest stage takes
// four passes, or three and a detector run).
constexpr int32_t kSearchPassBudget = 4;
// What each stage costs, in landmark passes (a detector run counts as about three).
constexpr int32_t kStageCost[] = {4, 2, 2, 2, 2, 2, 2, 2, 4, 3, 6};
// In still images, how many waiting faces per face asked for get the search over turns.
constexpr int32_t kTurnSearchesPerFace = 2;
// A remembered place is passed over for this many detector runs, doubled at each further failure
// up to the longest.
constexpr int32_t kRememberedRuns = 4;
constexpr int32_t kLongestRemembered = 64;
// A face dropped before this many followed frames counts as a failure of its place.
constexpr int32_t kShortLivedFrames = 2;
// A crop whose successor would lie within these of it stays where it is (fractions of its side;
// the turn in radians is twice the fraction): a still face is then seen through the same pixels
// from frame to frame, and its points do not follow their own noise through the crop.
constexpr float kCropHold = 0.04f;

float turnBetween(float a, float b) { return std::fabs(std::remainder(a - b, static_cast<float>(2.0 * M_PI))); }

bool cropHolds(const RotatedCrop& crop, const RotatedCrop& next) {
  const float shift = std::hypot(next.centerX - crop.centerX, next.centerY - crop.centerY);
  return shift < kCropHold * crop.size && std::fabs(next.size - crop.size) < 1.5f * kCropHold * crop.size &&
         turnBetween(next.rotation, crop.rotation) < 2.0f * kCropHold;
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
  for (int32_t i = 0; i < other.waitingCount; ++i) waiting[i] = other.waiting[i];
  waitingCount = other.waitingCount;
  for (int32_t i = 0; i < other.rememberedCount; ++i) remembered[i] = other.remembered[i];
  rememberedCount = other.rememberedCount;
  thumbnail = other.thumbnail;
}

void TrackerState::forgetFaces() {
  count = 0;
  history = false;
  framesUntilDetection = 0;
  nextTurn = 1;
  waitingCount = 0;
  rememberedCount = 0;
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
  current.forgetFaces();
  current.hasTimestamp = false;
  current.timestampUs = 0;
  current.thumbnail.valid = false;
}

TrackStatus FaceTracker::process(const PixelSource& frame, int64_t timestampUs) {
  TrackerState& work = states_[1 - active_];
  work.assign(states_[active_]);
  detectorRuns_ = 0;
  landmarkPasses_ = 0;
  cutDetected_ = false;
  turnSearches_ = 0;
  if (settings_.stillImages) {
    work.forgetFaces();
  } else {
    // A new shot: the faces on it are other faces, even where one stands where the last one stood.
    FrameThumbnail thumbnail;
    makeThumbnail(frame, thumbnail);
    if (work.history && thumbnailDifference(work.thumbnail, thumbnail) > settings_.cutThreshold) {
      cutDetected_ = true;
      work.forgetFaces();
    }
    work.thumbnail = thumbnail;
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
  ++landmarkPasses_;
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
    if (!(score >= settings_.presenceThreshold)) {
      if (face.framesTracked < kShortLivedFrames) rememberPlace(work, face.box);
      continue;
    }
    if (kept != i) work.faces[kept] = face;
    TrackedFace& follower = work.faces[kept++];
    ++follower.framesTracked;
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


void FaceTracker::rememberPlace(TrackerState& work, const DetectionBox& box) const {
  if (settings_.stillImages) return;
  for (int32_t i = 0; i < work.rememberedCount; ++i) {
    RememberedPlace& place = work.remembered[i];
    if (!samePlace(place.box, box)) continue;
    place.box = box;
    place.failures = std::min(place.failures + 1, 8);
    place.runsLeft = std::min(kRememberedRuns << place.failures, kLongestRemembered);
    return;
  }
  int32_t slot = work.rememberedCount;
  if (slot == kMaxRememberedPlaces) {
    // The place closest to being tried again gives way.
    slot = 0;
    for (int32_t i = 1; i < kMaxRememberedPlaces; ++i) {
      if (work.remembered[i].runsLeft < work.remembered[slot].runsLeft) slot = i;
    }
  } else {
    ++work.rememberedCount;
  }
  work.remembered[slot] = {box, kRememberedRuns, 0};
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
      if (samePlace(candidate.box, inFrame)) {
        if (inFrame.score > candidate.box.score) candidate = {inFrame, turn.faceRotation};
        merged = true;
        break;
      }
    }
    if (!merged) candidates_.push_back({inFrame, turn.faceRotation});
  }
  return true;
}

void FaceTracker::queueCandidates(const PixelSource& frame, TrackerState& work) const {
  const auto remembered = [&work](const DetectionBox& box) {
    for (int32_t i = 0; i < work.rememberedCount; ++i) {
      if (work.remembered[i].runsLeft > 0 && samePlace(work.remembered[i].box, box)) return true;
    }
    return false;
  };
  const int32_t first = work.waitingCount;
  for (const Candidate& candidate : candidates_) {
    if (overlapsTracked(candidate.box, work) || remembered(candidate.box)) continue;
    WaitingFace* waiting = nullptr;
    for (int32_t i = 0; i < work.waitingCount && waiting == nullptr; ++i) {
      if (samePlace(work.waiting[i].box, candidate.box)) waiting = &work.waiting[i];
    }
    if (waiting != nullptr) {
      // The face seen better in another turn: its search goes on around the better box (its trial
      // turns cover every roll), unless its fits are already being refined.
      if (candidate.box.score <= waiting->box.score ||
          waiting->stage >= static_cast<int32_t>(SearchStage::RefineFour)) {
        continue;
      }
      if (waiting->stage != static_cast<int32_t>(SearchStage::FirstFit)) {
        waiting->box = candidate.box;
        continue;
      }
    } else {
      if (work.waitingCount == kMaxWaitingFaces) continue;
      waiting = &work.waiting[work.waitingCount++];
    }
    waiting->box = candidate.box;
    waiting->rotation = candidate.rotation;
    waiting->prominence = faceProminence(candidate.box, frame.width, frame.height);
    waiting->stage = static_cast<int32_t>(SearchStage::FirstFit);
  }
  // This detection's new faces join the queue the most prominent first.
  std::stable_sort(work.waiting.begin() + first, work.waiting.begin() + work.waitingCount,
                   [](const WaitingFace& a, const WaitingFace& b) { return a.prominence > b.prominence; });
}

bool FaceTracker::findNewFaces(const PixelSource& frame, TrackerState& work, int64_t timestampUs) {
  if (work.framesUntilDetection > 0) --work.framesUntilDetection;
  if (work.count >= settings_.maxFaces) {
    work.waitingCount = 0;
    return true;
  }
  if (settings_.stillImages) {
    // Every face asked for is looked for on this frame: the first fits of the upright detections,
    // then, while faces are missing, those of the turned frames, then the searches over turns.
    candidates_.clear();
    if (!detectFaces(frame, 0)) return false;
    queueCandidates(frame, work);
    if (!searchWaiting(frame, work, timestampUs, 0)) return false;
    if (settings_.rotatedDetection && work.count < settings_.maxFaces) {
      candidates_.clear();
      for (int32_t quarters = 1; quarters <= 3; ++quarters) {
        if (!detectFaces(frame, quarters)) return false;
      }
      queueCandidates(frame, work);
    }
    return searchWaiting(frame, work, timestampUs, std::numeric_limits<int32_t>::max());
  }
  if (work.count == 0 || work.framesUntilDetection == 0) {
    work.framesUntilDetection = settings_.detectionInterval;
    for (int32_t i = 0; i < work.rememberedCount; ++i) {
      if (work.remembered[i].runsLeft > 0) --work.remembered[i].runsLeft;
    }
    candidates_.clear();
    if (!detectFaces(frame, 0)) return false;
    queueCandidates(frame, work);
    // Nothing tracked and no likely face waiting (only searches over turns, whose first fits
    // failed): one turned frame per frame, in rotation.
    bool likelyFaceWaiting = false;
    for (int32_t i = 0; i < work.waitingCount; ++i) {
      const int32_t stage = work.waiting[i].stage;
      likelyFaceWaiting = likelyFaceWaiting || stage == static_cast<int32_t>(SearchStage::FirstFit) ||
                          stage == static_cast<int32_t>(SearchStage::Confirm);
    }
    if (settings_.rotatedDetection && work.count == 0 && !likelyFaceWaiting) {
      candidates_.clear();
      if (!detectFaces(frame, work.nextTurn)) return false;
      work.nextTurn = work.nextTurn % 3 + 1;
      queueCandidates(frame, work);
    }
  }
  return searchWaiting(frame, work, timestampUs, kSearchPassBudget);
}

bool FaceTracker::searchWaiting(const PixelSource& frame, TrackerState& work, int64_t timestampUs, int32_t budget) {
  // In still images: the first fits only when `budget` is 0, up to the first face that needs more,
  // everything otherwise; each face's search runs to its end in the order of the queue (the most
  // prominent first), so that a less prominent face with a clearer first fit does not take its
  // place; the searches over turns are bounded by the faces asked for.
  const bool still = settings_.stillImages;
  const bool firstFitsOnly = budget == 0;
  int32_t spent = 0;
  bool first = true;
  while (work.count < settings_.maxFaces && work.waitingCount > 0) {
    // In video, first fits first, then the faces only waiting for their confirmation: these are the
    // likeliest to give a face; then the searches over turns in the order of the queue.
    int32_t next = still ? 0 : -1;
    for (const SearchStage stage : {SearchStage::FirstFit, SearchStage::Confirm}) {
      for (int32_t i = 0; i < work.waitingCount && next < 0; ++i) {
        if (work.waiting[i].stage == static_cast<int32_t>(stage)) next = i;
      }
    }
    if (next < 0) next = 0;
    WaitingFace& waiting = work.waiting[next];
    const bool firstFit = waiting.stage == static_cast<int32_t>(SearchStage::FirstFit);
    if (firstFitsOnly && !firstFit) break;
    const int32_t cost = kStageCost[waiting.stage];
    if (!still && !first && spent + cost > budget) break;
    first = false;
    spent += cost;
    bool done = false;
    if (!advanceSearch(frame, work, waiting, timestampUs, done)) return false;
    if (!done && firstFit && waiting.stage != static_cast<int32_t>(SearchStage::FirstFit) &&
        waiting.stage != static_cast<int32_t>(SearchStage::Confirm) && still &&
        ++turnSearches_ > kTurnSearchesPerFace * settings_.maxFaces) {
      done = true;
    }
    if (done) {
      for (int32_t i = next + 1; i < work.waitingCount; ++i) work.waiting[i - 1] = work.waiting[i];
      --work.waitingCount;
    }
  }
  if (still && !firstFitsOnly) work.waitingCount = 0;
  return true;
}

bool FaceTracker::levelledFit(const PixelSource& frame, const RotatedCrop& crop, TurnFit& fit, float* firstEyeLine,
                              float* settledTurn) {
  float score = 0.0f;
  if (!landmarkPass(frame, crop, firstPass_, &score)) return false;
  const float eyeLine = eyeLineAngle(firstPass_);
  if (firstEyeLine != nullptr) *firstEyeLine = eyeLine;
  const RotatedCrop levelled = cropAroundPoints(firstPass_, kLandmarkCount, eyeLine, kLandmarkCropScale);
  if (!landmarkPass(frame, levelled, secondPass_, &score, &fit.logit)) return false;
  levelledCrop_ = levelled;
  levelledScore_ = score;
  const float settled = eyeLineAngle(secondPass_);
  if (settledTurn != nullptr) *settledTurn = turnBetween(settled, levelled.rotation);
  fit.next = cropAroundPoints(secondPass_, kLandmarkCount, settled, kLandmarkCropScale);
  return true;
}

bool FaceTracker::finalFit(const PixelSource& frame, WaitingFace& waiting, const RotatedCrop& crop) {
  waiting.crop = crop;
  return landmarkPass(frame, crop, waiting.points, &waiting.score, &waiting.logit);
}

bool FaceTracker::advanceSearch(const PixelSource& frame, TrackerState& work, WaitingFace& waiting,
                                int64_t timestampUs, bool& done) {
  // The landmark network calls a face at the wrong turn a face too and places the points as if it
  // were upright there; such a fit stays where it is when its crop is levelled by its own eye line,
  // and its presence logit stays where it is too. A fit near the right way up moves to the face's own
  // eye line, and its logit climbs with each levelled pass, most on small or profile faces, where a
  // single levelled pass can still leave it below a wrong fit. So a fit at the detector's own turn is
  // taken at once when it is clear; otherwise the square around the box is tried in kSearchTurns
  // turns, each fit levelled once, and the best fits by logit are levelled again in rounds that keep
  // fewer and fewer of them before the highest is taken.
  done = false;
  const auto settle = [&]() {
    // The kept fit: taken up, confirmed first when far from upright, or its place remembered.
    if (!(waiting.score >= settings_.presenceThreshold) || !(waiting.logit >= kSearchedLogit)) {
      rememberPlace(work, waiting.box);
      done = true;
    } else if (turnBetween(waiting.crop.rotation, 0.0f) > kTurnedFace) {
      waiting.stage = static_cast<int32_t>(SearchStage::Confirm);
    } else {
      takeUp(work, waiting, timestampUs);
      done = true;
    }
  };
  const int32_t stage = waiting.stage;
  if (stage == static_cast<int32_t>(SearchStage::FirstFit)) {
    float firstEyeLine = 0.0f;
    float settled = 0.0f;
    if (!levelledFit(frame, cropAroundBox(waiting.box, waiting.rotation, kDetectionCropScale), waiting.fits[0],
                     &firstEyeLine, &settled)) {
      return false;
    }
    // The levelled pass's points, kept from being overwritten by the passes a quarter turn away.
    const RotatedCrop levelledCrop = levelledCrop_;
    const float levelledScore = levelledScore_;
    std::copy(secondPass_, secondPass_ + kLandmarkCount, levelledPoints_);
    bool clear = waiting.fits[0].logit >= kFirstFitLogit &&
                 turnBetween(firstEyeLine, waiting.rotation) < kFirstTurnAgreement && settled < kSettledTurn;
    // A still image has the time for the search over turns wherever the first fit is less than
    // sure: on a face turned far to one side, fits from other turns settle on a better fit.
    if (settings_.stillImages && waiting.fits[0].logit < kSureLogit) clear = false;
    // A face lying on its side, which the detector saw upright, is fitted upright with a high score
    // too; one pass on the square a quarter turn either way sees it upright and scores higher still.
    for (int32_t side = -1; side <= 1 && clear && waiting.fits[0].logit < kSureLogit; side += 2) {
      float score = 0.0f;
      float logit = 0.0f;
      const float rotation = waiting.rotation + static_cast<float>(side * 0.5 * M_PI);
      if (!landmarkPass(frame, cropAroundBox(waiting.box, rotation, kDetectionCropScale), secondPass_, &score,
                        &logit)) {
        return false;
      }
      clear = logit < waiting.fits[0].logit - kSideMargin;
    }
    if (clear) {
      // A still image is fitted once more on the crop levelled by these points; in video the next
      // frame does that anyway, so the levelled pass's points are taken as they are.
      if (settings_.stillImages) {
        if (!finalFit(frame, waiting, waiting.fits[0].next)) return false;
      } else {
        std::copy(levelledPoints_, levelledPoints_ + kLandmarkCount, waiting.points);
        waiting.crop = levelledCrop;
        waiting.score = levelledScore;
        waiting.logit = waiting.fits[0].logit;
      }
      settle();
    } else {
      waiting.stage = static_cast<int32_t>(SearchStage::Turns);
    }
    return true;
  }
  if (stage < static_cast<int32_t>(SearchStage::RefineFour)) {
    const int32_t turn = stage - static_cast<int32_t>(SearchStage::Turns) + 1;
    const float rotation =
        waiting.rotation + static_cast<float>(2.0 * M_PI / kSearchTurns) * static_cast<float>(turn);
    if (!levelledFit(frame, cropAroundBox(waiting.box, rotation, kDetectionCropScale), waiting.fits[turn], nullptr,
                     nullptr)) {
      return false;
    }
    ++waiting.stage;
    return true;
  }
  if (stage <= static_cast<int32_t>(SearchStage::RefineTwo)) {
    const int32_t kept = kRefinedTurns[stage - static_cast<int32_t>(SearchStage::RefineFour)];
    TurnFit* fits = waiting.fits;
    const auto higherLogit = [](const TurnFit& a, const TurnFit& b) { return a.logit > b.logit; };
    std::stable_sort(fits, fits + kSearchTurns, higherLogit);
    for (int32_t i = 0; i < kept; ++i) {
      float score = 0.0f;
      if (!landmarkPass(frame, fits[i].next, secondPass_, &score, &fits[i].logit)) return false;
      fits[i].next = cropAroundPoints(secondPass_, kLandmarkCount, eyeLineAngle(secondPass_), kLandmarkCropScale);
    }
    // The fits not levelled again this round drop out of the next.
    for (int32_t i = kept; i < kSearchTurns; ++i) fits[i].logit = -std::numeric_limits<float>::infinity();
    if (stage == static_cast<int32_t>(SearchStage::RefineFour)) {
      ++waiting.stage;
      return true;
    }
    std::stable_sort(fits, fits + kSearchTurns, higherLogit);
    // Then the pass on the crop levelled by the best fit's latest points.
    if (!finalFit(frame, waiting, fits[0].next)) return false;
    settle();
    return true;
  }
  // A face seen upside down takes the landmark network's fit the wrong way round for a face too,
  // with a high score; the right way round scores higher still.
  TurnFit turned;
  RotatedCrop opposite = waiting.crop;
  opposite.rotation += static_cast<float>(M_PI);
  if (!levelledFit(frame, opposite, turned, nullptr, nullptr)) return false;
  if (turned.logit > waiting.logit) {
    Point3 kept[kLandmarkCount];
    const RotatedCrop keptCrop = waiting.crop;
    const float keptScore = waiting.score, keptLogit = waiting.logit;
    std::copy(waiting.points, waiting.points + kLandmarkCount, kept);
    if (!finalFit(frame, waiting, turned.next)) return false;
    if (!(waiting.logit > keptLogit)) {
      std::copy(kept, kept + kLandmarkCount, waiting.points);
      waiting.crop = keptCrop;
      waiting.score = keptScore;
      waiting.logit = keptLogit;
    }
  }
  bool confirmed = false;
  if (!confirmedUpright(frame, waiting, confirmed)) return false;
  if (confirmed) {
    takeUp(work, waiting, timestampUs);
  } else {
    rememberPlace(work, waiting.box);
  }
  done = true;
  return true;
}

bool FaceTracker::confirmedUpright(const PixelSource& frame, const WaitingFace& waiting, bool& confirmed) {
  // The detector's input shows the face's crop levelled and enlarged, its height the crop's side.
  const int32_t width = detector_->inputSize[0];
  const int32_t height = detector_->inputSize[1];
  const RotatedCrop& crop = waiting.crop;
  const double k = static_cast<double>(crop.size) * kConfirmCropScale / height;
  const double c = std::cos(static_cast<double>(crop.rotation));
  const double s = std::sin(static_cast<double>(crop.rotation));
  const double hu = -0.5 * (width - 1);
  const double hv = -0.5 * (height - 1);
  const AffineMap map{{k * c, -k * s, crop.centerX + k * (c * hu - s * hv), k * s, k * c,
                       crop.centerY + k * (s * hu + c * hv)}};
  warpAffineToRgb(frame, map, detectorInput_.data(), width, height, kBorder);
  ++detectorRuns_;
  if (detector_->detectPrepared(detectorInput_.data(), width, height, turnBoxes_) != 0) return false;
  // A face there: a box whose centre lies near the input's centre, not much smaller than the face.
  const float faceSide = static_cast<float>(crop.size / kLandmarkCropScale / k);
  confirmed = false;
  for (const DetectionBox& box : turnBoxes_) {
    const float dx = 0.5f * (box.x1 + box.x2) - 0.5f * width;
    const float dy = 0.5f * (box.y1 + box.y2) - 0.5f * height;
    const float side = std::max(box.x2 - box.x1, box.y2 - box.y1);
    if (std::hypot(dx, dy) < 0.35f * faceSide && side > 0.5f * faceSide) confirmed = true;
  }
  return true;
}

void FaceTracker::takeUp(TrackerState& work, const WaitingFace& waiting, int64_t timestampUs) const {
  const DetectionBox box = boxAroundPoints(waiting.points, kLandmarkCount);
  if (overlapsTracked(box, work) || work.count >= settings_.maxFaces) return;
  TrackedFace& face = work.faces[work.count++];
  face.id = work.nextId++;
  face.framesTracked = 0;
  finishFace(face, waiting.points, waiting.score, waiting.crop);
  face.smoother.start(face.found, timestampUs, face.reported);
}

}  // namespace fl
