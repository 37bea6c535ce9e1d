// The command-line tool on a real photo and on a short video.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <opencv2/videoio.hpp>

#include "loaded_library.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

CliRun runCli(const std::string& arguments, const std::string& dir) {
  const std::string command = std::string("'") + FL_CLI_PATH + "' --out '" + dir + "' " + arguments + " >'" + dir +
                              ".stdout' 2>'" + dir + ".stderr'";
  CliRun run{std::system(command.c_str()), readFile(dir + ".stdout"), readFile(dir + ".stderr")};
  std::remove((dir + ".stdout").c_str());
  std::remove((dir + ".stderr").c_str());
  return run;
}

std::string freshDir(const char* name) {
  const std::string dir = std::string(FL_TEST_ARTIFACTS_DIR) + "/" + name + "_" + std::to_string(getpid());
  std::system(("rm -rf '" + dir + "'").c_str());
  return dir;
}

TEST(Cli, WritesTheRecordAsJsonAndAnOverlayKeepingTheLibraryLinesAway) {
  const std::string dir = freshDir("cli_photo");
  const CliRun run = runCli(std::string("--upright '") + FL_PHOTOS_DIR + "/5.jpg'", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("5.json"), std::string::npos) << run.err;

  // The same frame straight through the library: the JSON carries its points and square.
  fltest::LoadedLibrary library;
  library.init("");
  const cv::Mat frame = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  const std::string printed = fltest::captureStdout(
      [&] { ASSERT_EQ(library.getAllPoints3d(frame.data, frame.cols, frame.rows, record.data()), 0); });
  int x, y, w, h;
  ASSERT_EQ(std::sscanf(printed.c_str(), "faceRect is (%d, %d, %d, %d)", &x, &y, &w, &h), 4);

  const std::string json = readFile(dir + "/5.json");
  char square[96];
  std::snprintf(square, sizeof square, "\"faceRect\": [%d, %d, %d, %d]", x, y, w, h);
  EXPECT_NE(json.find(square), std::string::npos) << square;
  EXPECT_NE(json.find("\"face\": true"), std::string::npos);
  for (const int index : {0, 1, 263, 477}) {
    char point[128];
    const float* p = &record[static_cast<size_t>(FL_RECORD_POINTS + 3 * index)];
    std::snprintf(point, sizeof point, "[%.9g, %.9g, %.9g]", p[0], p[1], p[2]);
    EXPECT_NE(json.find(point), std::string::npos) << "point " << index << " " << point;
  }
  for (const char* group : {"contour", "leftBrow", "rightBrow", "leftEye", "rightEye", "leftEyeArea", "rightEyeArea",
                            "nose", "lips"}) {
    EXPECT_NE(json.find(std::string("\"") + group + "\": ["), std::string::npos) << group;
  }
  const cv::Mat overlay = cv::imread(dir + "/5_overlay.png");
  EXPECT_EQ(overlay.size(), frame.size());
}

TEST(Cli, ReportsProgressThroughAVideo) {
  const std::string dir = freshDir("cli_video");
  const std::string video = dir + "_clip.avi";
  {
    // Frames turned by 180 degrees, so no --upright: face, flat frame, face.
    const cv::Mat photo = fltest::loadPhoto("5.jpg");
    cv::Mat turned;
    cv::rotate(photo, turned, cv::ROTATE_180);
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5, photo.size());
    ASSERT_TRUE(writer.isOpened());
    writer.write(turned);
    writer.write(cv::Mat(photo.size(), CV_8UC3, cv::Scalar(90, 90, 90)));
    writer.write(turned);
  }
  const CliRun run = runCli("'" + video + "'", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("frame 3 of 3"), std::string::npos) << run.err;
  const std::string stem = dir + "/" + video.substr(video.rfind('/') + 1, video.size() - video.rfind('/') - 5);
  EXPECT_NE(readFile(stem + "_000000.json").find("\"face\": true"), std::string::npos);
  EXPECT_NE(readFile(stem + "_000001.json").find("\"face\": false"), std::string::npos);
  EXPECT_NE(readFile(stem + "_000002.json").find("\"face\": true"), std::string::npos);
  std::remove(video.c_str());
}

}  // namespace

TEST(Cli, InputsWithTheSameNameInDifferentFoldersKeepTheirOwnFiles) {
  const std::string dir = freshDir("cli_same_name");
  const std::string inputs = dir + "_inputs";
  std::system(("rm -rf '" + inputs + "' && mkdir -p '" + inputs + "/a' '" + inputs + "/b'").c_str());
  const cv::Mat face = fltest::loadPhoto("5.jpg");
  ASSERT_TRUE(cv::imwrite(inputs + "/a/x.png", face));
  ASSERT_TRUE(cv::imwrite(inputs + "/b/x.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90))));

  const CliRun run = runCli("--upright '" + inputs + "/a/x.png' '" + inputs + "/b/x.png'", dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(readFile(dir + "/x.json").find("\"face\": true"), std::string::npos);
  EXPECT_NE(readFile(dir + "/x_2.json").find("\"face\": false"), std::string::npos);
  EXPECT_EQ(cv::imread(dir + "/x_overlay.png").size(), face.size());
  EXPECT_EQ(cv::imread(dir + "/x_2_overlay.png").size(), cv::Size(160, 120));
}
