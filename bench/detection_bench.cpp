// The detection pass step by step: resize, input conversion, network, read-back, decode, merge,
// squares; and the whole findFaces call with its allocations.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "face_detector.h"
#include "face_square.h"
#include "opencv_inputs.h"

namespace {

// Milliseconds per step. timedPass appends one value to every vector, so index k means the same
// pass in all of them.
struct StepTimes {
  std::vector<double> resize, input, network, readBack, decode, merge, squares, pass;
};

// One pass laid out as detect and findFaces do it, with a clock between the steps.
void timedPass(fl::FaceDetector& d, const cv::Mat& image, StepTimes& t, std::vector<fl::FaceRect>& faces) {
  // Static so that their storage is reused from pass to pass, which also means that only one pass
  // may run at a time.
  static cv::Mat resized;
  static std::vector<fl::DetectionBox> candidates, merged;
  const double t0 = flbench::nowMs();
  d.imageHeight = image.rows;
  d.imageWidth = image.cols;
  cv::resize(image, resized, cv::Size(d.inputSize[0], d.inputSize[1]), 0.0, 0.0, cv::INTER_LINEAR);
  const double t1 = flbench::nowMs();
  // inputSize holds the width first, as cv::Size wants it, while the shape puts the height first:
  // a 320x240 input becomes {1, 3, 240, 320}.
  fl::setInput(d.runner, "input", resized, d.meanValues, d.normValues, {1, 3, d.inputSize[1], d.inputSize[0]},
                    fl::CAFFE);
  const double t2 = flbench::nowMs();
  d.runner.run();
  const double t3 = flbench::nowMs();
  const std::vector<float> scores = d.runner.readOutput("scores");
  const std::vector<float> offsets = d.runner.readOutput("boxes");
  const double t4 = flbench::nowMs();
  candidates.clear();
  d.decodeBoxes(candidates, scores, offsets);
  const double t5 = flbench::nowMs();
  d.mergeBoxes(candidates, merged, fl::blending);
  const double t6 = flbench::nowMs();
  faces.clear();
  for (const fl::DetectionBox& box : merged) {
    fl::FaceRect rect;
    // A box for which faceSquare returns false gives no face. 1.2 and 0 are also what findFaces is
    // passed below; keep them equal so that the two timings stay comparable.
    if (fl::faceSquare(box, 1.2f, 0.0f, rect)) faces.push_back(rect);
  }
  const double t7 = flbench::nowMs();
  // Recorded after the last clock reading, so growth of these vectors falls into no step.
  // Neighbouring steps share a reading, so the seven steps add up to the pass.
  t.resize.push_back(t1 - t0);
  t.input.push_back(t2 - t1);
  t.network.push_back(t3 - t2);
  t.readBack.push_back(t4 - t3);
  t.decode.push_back(t5 - t4);
  t.merge.push_back(t6 - t5);
  t.squares.push_back(t7 - t6);
  t.pass.push_back(t7 - t0);
}

// Puts three loads on one detector: a group photo, a crowd photo and made-up scores. Without the
// group photo or the network it returns before adding any figure; a missing crowd photo only
// leaves out the crowd's figures.
void detectionBench(const flbench::BenchOptions& options, flbench::BenchReport& report) {
  // A group photo with many candidates (the merge's heavy case) at a typical camera size.
  cv::Mat image = cv::imread(options.facesDir + "/2008_007676.jpg", cv::IMREAD_COLOR);
  if (image.empty()) {
    std::printf("detection: photo missing in %s\n", options.facesDir.c_str());
    return;
  }
  cv::resize(image, image, cv::Size(1280, 720), 0.0, 0.0, cv::INTER_LINEAR);
  cv::cvtColor(image, image, cv::COLOR_BGR2RGB);

  fl::FaceDetector detector(1, 0.7f, 0.3f);
  if (detector.runner.session == nullptr) {
    std::printf("detection: the detector network did not load\n");
    return;
  }
  const int warmup = options.quick ? 1 : 5;
  const int runs = options.quick ? 5 : 100;
  std::vector<fl::FaceRect> faces;
  StepTimes steps, ignored;
  std::vector<double> findFacesMs, allocations;
  // Lets the reused buffers reach their size before the measured runs. These times go to
  // `ignored`, which no figure reads.
  for (int k = 0; k < warmup; ++k) {
    timedPass(detector, image, ignored, faces);
    fl::findFaces(detector, image, faces, 1.2f, 0.0f);
  }
  // Interleaved so that machine noise hits both measurements alike.
  for (int k = 0; k < runs; ++k) {
    timedPass(detector, image, steps, faces);
    const uint64_t before = flbench::allocationCount();
    const double t0 = flbench::nowMs();
    fl::findFaces(detector, image, faces, 1.2f, 0.0f);
    findFacesMs.push_back(flbench::nowMs() - t0);
    allocations.push_back(double(flbench::allocationCount() - before));
  }
  // The runner still holds the outputs of the last findFaces call, so they can be decoded again
  // without another network run.
  std::vector<fl::DetectionBox> candidates;
  {
    // Candidate count of this frame, for reading the merge figure.
    std::vector<float> scores = detector.runner.readOutput("scores");
    std::vector<float> offsets = detector.runner.readOutput("boxes");
    detector.decodeBoxes(candidates, scores, offsets);
  }

  const double pass = flbench::median(steps.pass);
  // A ratio of medians, so the shares need not add up to 1. Steps of 1, 5, 2 and 3, 1, 9 ms have
  // medians 2 and 3, but their passes of 4, 6, 11 ms have median 6: the shares are 0.33 and 0.5.
  const auto share = [&](const std::vector<double>& v) { return flbench::median(v) / pass; };
  std::printf("detection: %dx%d frame, %zu candidates, %zu faces, %d runs\n", image.cols, image.rows,
              candidates.size(), faces.size(), runs);
  report.add("detection_pass_ms", pass);
  report.add("detection_find_faces_ms", flbench::median(findFacesMs));
  report.add("detection_find_faces_min_ms", flbench::minimum(findFacesMs));
  report.add("detection_resize_share", share(steps.resize));
  report.add("detection_input_share", share(steps.input));
  report.add("detection_network_share", share(steps.network));
  report.add("detection_read_share", share(steps.readBack));
  report.add("detection_decode_share", share(steps.decode));
  report.add("detection_merge_share", share(steps.merge));
  report.add("detection_squares_share", share(steps.squares));
  std::vector<double> decodeMerge;
  // Added pass by pass before taking the median, since a sum of medians can differ from the median
  // of the sums. This relies on index k being the same pass in both vectors.
  for (size_t k = 0; k < steps.decode.size(); ++k) decodeMerge.push_back(steps.decode[k] + steps.merge[k]);
  report.add("detection_decode_merge_share", share(decodeMerge));
  report.add("detection_decode_merge_us", 1000.0 * flbench::median(decodeMerge));
  report.add("detection_candidates", double(candidates.size()));
  // The most any call made: a median would hide a call that allocates now and then.
  report.add("detection_find_faces_allocations", *std::max_element(allocations.begin(), allocations.end()));

  // A crowd: many faces, many candidates, the merge's quadratic part at its real-world largest.
  cv::Mat crowd = cv::imread(options.facesDir + "/bald_guys.jpg", cv::IMREAD_COLOR);
  if (!crowd.empty()) {
    cv::cvtColor(crowd, crowd, cv::COLOR_BGR2RGB);
    StepTimes crowdSteps;
    // Unlike the group photo, this one keeps its own size. One unrecorded pass lets the static
    // buffers adapt to it before the measured ones.
    timedPass(detector, crowd, ignored, faces);
    for (int k = 0; k < runs; ++k) timedPass(detector, crowd, crowdSteps, faces);
    std::vector<double> crowdDecodeMerge;
    for (size_t k = 0; k < crowdSteps.decode.size(); ++k)
      crowdDecodeMerge.push_back(crowdSteps.decode[k] + crowdSteps.merge[k]);
    std::printf("detection: crowd %dx%d, %zu faces\n", crowd.cols, crowd.rows, faces.size());
    report.add("detection_crowd_pass_ms", flbench::median(crowdSteps.pass));
    report.add("detection_crowd_decode_merge_share",
               flbench::median(crowdDecodeMerge) / flbench::median(crowdSteps.pass));
  }

  // Worst case no real frame reaches: every prior above the threshold.
  std::vector<float> allScores(2 * size_t(detector.priorCount), 0.0f), zeroOffsets(4 * size_t(detector.priorCount));
  // Each prior has two scores, and the second is set here. The remainder spreads them over seven
  // close values from 0.9 to 0.90006: prior 8 has 8 % 7 = 1, so allScores[17] becomes 0.90001.
  for (size_t r = 0; r < size_t(detector.priorCount); ++r) allScores[2 * r + 1] = 0.9f + 1e-5f * float(r % 7);
  std::vector<double> allPriorsMs;
  std::vector<fl::DetectionBox> everyCandidate, everyMerged;
  for (int k = 0; k < (options.quick ? 1 : 5); ++k) {
    // Emptied before the clock starts. clear keeps the capacity, so later rounds reuse the storage
    // the first one had to grow.
    everyCandidate.clear();
    const double t0 = flbench::nowMs();
    detector.decodeBoxes(everyCandidate, allScores, zeroOffsets);
    detector.mergeBoxes(everyCandidate, everyMerged, fl::blending);
    allPriorsMs.push_back(flbench::nowMs() - t0);
  }
  report.add("detection_all_priors_decode_merge_ms", flbench::median(allPriorsMs));
}

}  // namespace

// The name is both the printed heading and what the command line selects by. Order 20 puts this
// section between the detector network (10) and the face mesh (35).
FL_BENCH_SECTION("detection", 20, detectionBench);
