// The command-line tool's tracking mode through its real executable: a short video made from a
// shared photo, a photo sequence and a single photo, compared with the tracker library run
// directly on the same frames.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "cli_runner.h"
#include "overlay_background.h"
#include "facetracker.h"

namespace {

using fltest::CliRun;
using fltest::freshDir;
using fltest::readFile;
using fltest::runCli;
using nlohmann::json;

// Runs the tool in tracking mode and checks its JSON, summary and overlays against the tracker
// library called directly on the same frames. trackDirectly produces the expected faces,
// expectFaceEquals compares them value by value, and expectOverlayShows looks for the drawn marks
// at the places the JSON gives. The tracker carries state from frame to frame, so both sides must
// see the same frames in the same order with the same timestamps. A photo that cannot be read
// throws, which fails the test at once.
cv::Mat photo(const std::string& name) {
  cv::Mat image = cv::imread(std::string(FL_PHOTOS_DIR) + "/" + name, cv::IMREAD_COLOR);
  if (image.empty()) throw std::runtime_error("cannot read photo " + name);
  return image;
}

// What the tracker library itself reports for these frames, with the CLI's settings.
struct DirectFace {
  // The same value as face.id, kept beside it for short access.
  uint64_t id;
  FtFace face;
};

// Returns one entry per frame, empty where no face was found. Each call creates a new tracker, so
// its ids can be compared with those of a fresh run of the tool. The frame rate is a divisor and
// must not be zero.
std::vector<std::vector<DirectFace>> trackDirectly(const std::vector<cv::Mat>& frames, double fps, bool stillImages) {
  FtOptions options;
  ft_options_default(&options);
  // Set for the single photo; videos and photo sequences are tracked with it off. The other
  // options keep the library's defaults.
  options.still_images = stillImages ? 1 : 0;
  FtTracker* tracker = nullptr;
  EXPECT_EQ(ft_tracker_create(&options, &tracker), FT_OK);
  std::vector<std::vector<DirectFace>> all;
  // Room for one face, matching the capacity of 1 passed to the process call.
  std::vector<FtFace> faces(1);
  for (size_t n = 0; n < frames.size(); ++n) {
    const cv::Mat& bgr = frames[n];
    // The frame only points at the pixels of bgr, so nothing is copied. The row length is given in
    // bytes because rows may be padded. Time is n * 1e6 / fps, rounded: at 10 frames per second,
    // frame 3 lies at 300000 microseconds.
    const FtFrame frame{bgr.data,      bgr.cols,         bgr.rows,
                        static_cast<int64_t>(bgr.step[0]), FT_PIXEL_BGR, FT_ROWS_TOP_DOWN,
                        static_cast<int64_t>(std::llround(static_cast<double>(n) * 1e6 / fps))};
    int32_t count = 0;
    EXPECT_EQ(ft_tracker_process(tracker, &frame, faces.data(), 1, &count), FT_OK);
    std::vector<DirectFace> found;
    // Only the first count entries belong to this frame. They are copied out because the buffer is
    // used again for the next one.
    for (int32_t k = 0; k < count; ++k) found.push_back({faces[static_cast<size_t>(k)].id, faces[static_cast<size_t>(k)]});
    all.push_back(found);
  }
  ft_tracker_destroy(tracker);
  return all;
}

void expectFaceEquals(const json& face, const FtFace& expected) {
  EXPECT_EQ(face["id"].get<uint64_t>(), expected.id);
  EXPECT_EQ(face["score"].get<float>(), expected.score);
  EXPECT_EQ(face["crop"]["centerX"].get<float>(), expected.crop.center_x);
  EXPECT_EQ(face["crop"]["centerY"].get<float>(), expected.crop.center_y);
  EXPECT_EQ(face["crop"]["size"].get<float>(), expected.crop.size);
  EXPECT_EQ(face["crop"]["rotationDegrees"].get<float>(), expected.crop.rotation_degrees);
  // The tracker describes the face by its crop, so the rectangle that the exports give is null
  // here.
  EXPECT_TRUE(face["faceRect"].is_null());
  ASSERT_EQ(face["points"].size(), static_cast<size_t>(FT_POINT_COUNT));
  int mismatches = 0;
  for (int i = 0; i < FT_POINT_COUNT; ++i) {
    for (int k = 0; k < 3; ++k) mismatches += face["points"][i][k].get<float>() != expected.points[i][k];
  }
  EXPECT_EQ(mismatches, 0);
  // The groups are the library's index tables applied to the points.
  const int32_t* lips = nullptr;
  int32_t lipsCount = 0;
  // Yields a pointer to an index table and its length; the table is only read here.
  ASSERT_EQ(ft_region_indices(FT_REGION_LIPS, &lips, &lipsCount), FT_OK);
  ASSERT_EQ(face["groups"]["lips"].size(), static_cast<size_t>(lipsCount));
  // Each entry is an index into the points: if lips[0] were 7, the first point of the group would
  // have to equal point 7.
  for (int32_t j = 0; j < lipsCount; ++j) EXPECT_EQ(face["groups"]["lips"][j], face["points"][lips[j]]);
  // The pose is optional: without a valid one the JSON must say null rather than pass on leftover
  // numbers.
  if (expected.pose.valid) {
    ASSERT_EQ(face["pose"]["matrix"].size(), 16u);
    for (size_t m = 0; m < 16; ++m) EXPECT_EQ(face["pose"]["matrix"][m].get<float>(), expected.pose.matrix[m]);
    EXPECT_EQ(face["pose"]["rollDegrees"].get<float>(), expected.pose.roll_degrees);
    EXPECT_EQ(face["pose"]["yawDegrees"].get<float>(), expected.pose.yaw_degrees);
    EXPECT_EQ(face["pose"]["pitchDegrees"].get<float>(), expected.pose.pitch_degrees);
  } else {
    EXPECT_TRUE(face["pose"].is_null());
  }
}

TEST(CliTracker, VideoGivesOneJsonLinePerFrameWithTheTrackersIds) {
  const std::string dir = freshDir("cli_tracker_video");
  const std::string video = dir + "/walk.avi";
  const double fps = 10;
  {
    // A face drifting right, gone for a frame, back: the face keeps its id while tracked and gets
    // a new one after it was lost.
    const cv::Mat face = photo("5.jpg");
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, face.size());
    ASSERT_TRUE(writer.isOpened());
    for (int n = 0; n < 3; ++n) {
      cv::Mat shifted;
      // Moves the picture by 6 * n to the right and 2 * n down: (0, 0), (6, 2), then (12, 4).
      // Steps this small let the tracker follow the face.
      const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, 6 * n, 0, 1, 2 * n);
      // Replicating the border fills the uncovered strip with edge pixels, so no black bar appears
      // beside the picture.
      cv::warpAffine(face, shifted, move, face.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      writer.write(shifted);
    }
    writer.write(cv::Mat(face.size(), CV_8UC3, cv::Scalar(90, 90, 90)));
    writer.write(face);
    writer.write(face);
  }
  std::vector<cv::Mat> frames;
  {
    // Both sides work from decoded frames, since the lossy codec changes the pixels that were
    // written.
    cv::VideoCapture reader(video);
    cv::Mat frame;
    while (reader.read(frame)) frames.push_back(frame.clone());
    ASSERT_EQ(frames.size(), 6u);
  }

  const std::string overlay = dir + "/tracked.avi";
  const std::string summaryPath = dir + "/summary.json";
  // No engine is named, and the lines below must still say tracker: that is the default for a
  // video.
  const CliRun run = runCli({"--out", dir + "/out", "--overlay-video", overlay, "--summary-json", summaryPath, video},
                            dir + "/run");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Three frames before the gap and two after it make 5 faces in 5 frames; the loss in between
  // makes 2 ids.
  EXPECT_NE(run.err.find("summary: 6 frame(s), 5 face(s) found in 5 frame(s), 2 id(s) seen, 0 failed; "
                         "library time per frame: mean "),
            std::string::npos)
      << run.err;

  const std::vector<json> lines = fltest::jsonLines(readFile(dir + "/out/walk.jsonl"));
  ASSERT_EQ(lines.size(), frames.size());
  const auto direct = trackDirectly(frames, fps, false);
  for (size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n]["engine"], "tracker");
    EXPECT_EQ(lines[n]["coordinates"], "image");
    EXPECT_EQ(lines[n]["frame"], n);
    EXPECT_EQ(lines[n]["timestampUs"], n * 100000);
    // Has to hold before the inner loop, which indexes both lists by the direct result's count.
    ASSERT_EQ(lines[n]["faces"].size(), direct[n].size()) << "frame " << n;
    for (size_t k = 0; k < direct[n].size(); ++k) expectFaceEquals(lines[n]["faces"][k], direct[n][k].face);
  }
  // The id checks below depend on the face really being lost in the grey frame.
  ASSERT_EQ(lines[3]["faces"].size(), 0u);
  const uint64_t first = lines[0]["faces"][0]["id"], later = lines[4]["faces"][0]["id"];
  for (const size_t n : {1, 2}) EXPECT_EQ(lines[n]["faces"][0]["id"], first) << n;
  EXPECT_NE(later, first);
  EXPECT_EQ(lines[5]["faces"][0]["id"], later);

  // The summary's time is that of the library calls the lines report, nothing else.
  const json summary = json::parse(readFile(summaryPath));
  EXPECT_EQ(summary["frames"], 6);
  EXPECT_EQ(summary["faces"], 5);
  EXPECT_EQ(summary["idsSeen"], 2);
  double sum = 0;
  for (const json& line : lines) sum += line["timeMs"].get<double>();
  EXPECT_GT(sum, 0.0);
  // The mean covers all six frames, including the one without a face. The tolerance allows for
  // rounding in the printed times: with a sum of 60 ms the mean must be 10 ms within 0.006.
  EXPECT_NEAR(summary["meanMs"].get<double>(), sum / 6, 1e-4 * sum);

  cv::VideoCapture drawn(overlay);
  cv::Mat frame;
  int drawnFrames = 0;
  while (drawn.read(frame)) {
    EXPECT_EQ(frame.size(), frames[0].size());
    ++drawnFrames;
  }
  // The overlay video gets the faceless frame too, so its length equals that of the input.
  EXPECT_EQ(drawnFrames, 6);
}

// Whether a pixel of about this colour (BGR) lies within 2 pixels of (x, y).
bool colourNear(const cv::Mat& image, double x, double y, cv::Vec3b colour) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      // The position is rounded first, then a window of 5 by 5 pixels is searched: x = 10.6 gives
      // columns 9 to 13.
      const int px = static_cast<int>(std::lround(x)) + dx, py = static_cast<int>(std::lround(y)) + dy;
      // Pixels outside the image are skipped, so a mark lying wholly outside it counts as not
      // found.
      if (px < 0 || py < 0 || px >= image.cols || py >= image.rows) continue;
      const cv::Vec3b p = image.at<cv::Vec3b>(py, px);
      // The channels are bytes, but subtracting them gives an int, so negative differences do not
      // wrap. The margin of 60 per channel allows for blended line edges.
      if (std::abs(p[0] - colour[0]) < 60 && std::abs(p[1] - colour[1]) < 60 && std::abs(p[2] - colour[2]) < 60) return true;
    }
  }
  return false;
}

// The overlay shows the crop where the JSON says it is, turned as it says, and the pose's x axis
// (10 cm, red) where the header's camera puts it.
void expectOverlayShows(const cv::Mat& overlay, const json& face) {
  const json& crop = face["crop"];
  const double angle = crop["rotationDegrees"].get<double>() * M_PI / 180, half = crop["size"].get<double>() / 2;
  const double cx = crop["centerX"], cy = crop["centerY"];
  // The middle of each side: the crop's own axes turned from the frame's x towards its y.
  const double sides[4][2] = {{half, 0}, {-half, 0}, {0, half}, {0, -half}};
  for (const auto& side : sides) {
    // Rotates the offset about the crop's centre. At 90 degrees the side (half, 0) lands at (cx,
    // cy + half), which is below the centre because y grows downwards.
    const double x = cx + side[0] * std::cos(angle) - side[1] * std::sin(angle);
    const double y = cy + side[0] * std::sin(angle) + side[1] * std::cos(angle);
    EXPECT_TRUE(colourNear(overlay, x, y, {0, 255, 0})) << "crop side at " << x << ", " << y;
  }
  if (face["pose"].is_null()) return;
  // The matrix is read row by row, so the translation is in elements 3, 7 and 11 and the x axis in
  // 0, 4 and 8.
  const std::vector<double> m = face["pose"]["matrix"];
  // Focal factor for a vertical field of view of 63 degrees, about 1.632; h is half the image
  // height.
  const double f = 1 / std::tan(63.0 / 2 * M_PI / 180), h = overlay.rows / 2.0;
  const double X = m[0] * 10 + m[3], Y = m[4] * 10 + m[7], Z = m[8] * 10 + m[11];
  // The camera looks along negative Z, so dividing by -Z keeps points in front positive. Both axes
  // scale with h, and v is flipped because rows count downwards. With 600 by 400 pixels, X = 10, Y
  // = 0 and Z = -50 give u of about 365 and v = 200.
  const double u = overlay.cols / 2.0 + h * f * X / -Z, v = h - h * f * Y / -Z;
  EXPECT_TRUE(colourNear(overlay, u, v, {0, 0, 255})) << "x axis end at " << u << ", " << v;
}

TEST(CliTracker, PhotoSequenceKeepsOneIdAndWritesAFilePerPhoto) {
  const std::string dir = freshDir("cli_tracker_sequence");
  // Three folders let the inputs share one file name, so the numbered output names are tested as
  // well.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/a' '" + dir + "/b' '" + dir + "/c'").c_str()), 0);
  const cv::Mat face = photo("5.jpg");
  std::vector<cv::Mat> frames;
  for (const char* folder : {"a", "b", "c"}) {
    ASSERT_TRUE(cv::imwrite(dir + "/" + folder + "/5.png", face));
    frames.push_back(cv::imread(dir + "/" + folder + "/5.png"));
  }
  const CliRun run = runCli({"--sequence", "--fps", "25", "--out", dir + "/out", dir + "/a/5.png", dir + "/b/5.png",
                             dir + "/c/5.png"},
                            dir + "/run");
  ASSERT_EQ(run.status, 0) << run.err;
  // A sequence is tracked like a video, hence still images off; 25 frames per second puts the
  // photos 40000 microseconds apart.
  const auto direct = trackDirectly(frames, 25, false);
  const char* const names[] = {"5", "5_2", "5_3"};
  for (size_t n = 0; n < 3; ++n) {
    const json frame = json::parse(readFile(dir + "/out/" + names[n] + ".json"));
    EXPECT_EQ(frame["frame"], n);
    EXPECT_EQ(frame["timestampUs"], n * 40000);
    ASSERT_EQ(frame["faces"].size(), 1u) << names[n];
    expectFaceEquals(frame["faces"][0], direct[n][0].face);
    // The three photos are identical, so the face must keep the id it got in the first.
    EXPECT_EQ(frame["faces"][0]["id"], direct[0][0].id);
    const cv::Mat overlay = cv::imread(dir + "/out/" + names[n] + "_overlay.png");
    ASSERT_EQ(overlay.size(), face.size());
    expectOverlayShows(overlay, frame["faces"][0]);
    // Complements the check before it: that one looks for the marks, this one for the picture
    // around them.
    fltest::expectOverlayKeepsTheImage(overlay, frames[n], frame);
  }
  EXPECT_NE(run.err.find("1 id(s) seen"), std::string::npos) << run.err;
}

TEST(CliTracker, PhotoThroughTheTrackerIsAStillImage) {
  const std::string dir = freshDir("cli_tracker_photo");
  const std::string path = std::string(FL_PHOTOS_DIR) + "/5.jpg";
  // The engine has to be named here, because a single photo goes through the exports by default.
  const CliRun run = runCli({"--engine", "tracker", "--json-lines", "-", "--no-overlay", "--out", dir, path}, dir + "/run");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> lines = fltest::jsonLines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["call"], "ft_tracker_process");
  // The result field belongs to the exports calls and is null for the tracker.
  EXPECT_EQ(lines[0]["result"], nullptr);
  // With a single frame the timestamp is 0 at any rate, so the 30 has no effect.
  const auto direct = trackDirectly({photo("5.jpg")}, 30, true);
  ASSERT_EQ(lines[0]["faces"].size(), direct[0].size());
  ASSERT_EQ(direct[0].size(), 1u);
  expectFaceEquals(lines[0]["faces"][0], direct[0][0].face);
}

}  // namespace
