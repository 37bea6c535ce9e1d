/*
 * Gathers per-frame results into totals and timings, and shows progress while a run goes on.
 * RunSummary::add() takes one result per frame; line() and json() compute mean and p95 from the
 * stored times when called, so they can be used at any point. ProgressLine is independent of it
 * and needs finish() at the end to release text still held back.
 */
#include "run_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace flcli {

void RunSummary::add(const FrameResult& result) {
  ++frames_;
  if (result.failed) ++failures_;
  if (!result.faces.empty()) ++framesWithFace_;
  faces_ += static_cast<long>(result.faces.size());
  for (const FaceResult& face : result.faces) {
    if (face.hasId) ids_.insert(face.id);
  }
  // Failed calls are timed as well, so mean and p95 cover all frames added.
  milliseconds_.push_back(result.callMilliseconds);
}

double RunSummary::meanMilliseconds() const {
  if (milliseconds_.empty()) return 0;
  return std::accumulate(milliseconds_.begin(), milliseconds_.end(), 0.0) / static_cast<double>(milliseconds_.size());
}

double RunSummary::p95Milliseconds() const {
  if (milliseconds_.empty()) return 0;
  std::vector<double> sorted = milliseconds_;
  std::sort(sorted.begin(), sorted.end());
  // For 30 times, 0.95 * 30 = 28.5 rounds up to rank 29, which is sorted[28]. The result is a
  // measured time, not an interpolated one.
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

std::string RunSummary::line() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "summary: %ld frame(s), %ld face(s) found in %ld frame(s), %zu id(s) seen, %ld failed; "
                "library time per frame: mean %.2f ms, p95 %.2f ms",
                frames_, faces_, framesWithFace_, ids_.size(), failures_, meanMilliseconds(), p95Milliseconds());
  return text;
}

Json RunSummary::json() const {
  Json out;
  out["frames"] = static_cast<std::int64_t>(frames_);
  out["faces"] = static_cast<std::int64_t>(faces_);
  out["framesWithFace"] = static_cast<std::int64_t>(framesWithFace_);
  out["idsSeen"] = static_cast<std::uint64_t>(ids_.size());
  out["failed"] = static_cast<std::int64_t>(failures_);
  out["meanMs"] = static_cast<float>(meanMilliseconds());
  out["p95Ms"] = static_cast<float>(p95Milliseconds());
  return out;
}

// The clock starts here, so off a terminal the first line appears after five seconds at the
// earliest.
ProgressLine::ProgressLine(FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) == 1), lastPrinted_(std::chrono::steady_clock::now()) {}

void ProgressLine::update(const std::string& text) {
  if (terminal_) {
    // Clear to the end of the line: the new text may be shorter than the old.
    std::fprintf(stream_, "\r%s\x1b[K", text.c_str());
    std::fflush(stream_);
    shown_ = true;
    return;
  }
  // Newer text replaces what was waiting; only the latest state is printed.
  pending_ = text;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPrinted_ >= std::chrono::seconds(5)) {
    std::fprintf(stream_, "%s\n", pending_.c_str());
    pending_.clear();
    lastPrinted_ = now;
  }
}

void ProgressLine::breakLine() {
  if (shown_) std::fputc('\n', stream_);
  shown_ = false;
}

// Prints the last text the interval held back. Clearing both states makes a second call print
// nothing.
void ProgressLine::finish() {
  if (shown_) std::fputc('\n', stream_);
  if (!pending_.empty()) std::fprintf(stream_, "%s\n", pending_.c_str());
  shown_ = false;
  pending_.clear();
}

}  // namespace flcli
