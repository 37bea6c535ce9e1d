// The command-line tool through its real executable: the still-image exports on photos and a
// video, its JSON on awkward file names, and what it says on bad arguments and unreadable inputs.
#include <gtest/gtest.h>

#include <cstdio>

#include <opencv2/videoio.hpp>

#include "cli_runner.h"
#include "loaded_library.h"
#include "overlay_background.h"

namespace {

using fltest::CliRun;
using fltest::freshDir;
using fltest::readFile;
using fltest::runCli;
using nlohmann::json;

// Starts the tool's executable with runCli and judges it by its exit status, its two output
// streams and the files it leaves behind. Where the numbers of a face matter, the same pixels also
// go through the library inside this process (throughTheLibrary), and expectFaceEquals demands
// identical floats from both. The library is loaded once and shared by the tests that need it.
// Each test asks freshDir for a folder under its own name, so files written by one test cannot
// satisfy another.
const char* const kUsageLine = "usage: facelandmarks_cli [options] INPUT...";
const char* const kGroups[] = {"contour",     "leftBrow",     "rightBrow", "leftEye", "rightEye",
                               "leftEyeArea", "rightEyeArea", "nose",      "lips"};
// Runs parallel to kGroups: entry g is the word of the record where the points of kGroups[g]
// begin. Adding or moving a group means changing both arrays alike, and the literal 9 in
// expectFaceEquals with them.
const int kGroupWords[] = {FL_RECORD_CONTOUR,       FL_RECORD_LEFT_BROW,      FL_RECORD_RIGHT_BROW,
                           FL_RECORD_LEFT_EYE,      FL_RECORD_RIGHT_EYE,      FL_RECORD_LEFT_EYE_AREA,
                           FL_RECORD_RIGHT_EYE_AREA, FL_RECORD_NOSE,          FL_RECORD_LIPS};

struct LibraryFrame {
  // Zero-filled at full record size, because the library writes through a bare pointer and is
  // given no length.
  std::vector<float> record = std::vector<float>(FL_RECORD_WORDS, 0.0f);
  // Kept apart from the record because it is parsed from the line the library prints.
  int rect[4] = {0, 0, 0, 0};
};

// The same frame straight through the library (bgra as the CLI hands it over).
LibraryFrame throughTheLibrary(const cv::Mat& bgra) {
  // Function-local statics load the library on the first call and keep it for later ones. The
  // declaration order matters: the next line uses the library, and its comma expression makes init
  // run just once.
  static fltest::LoadedLibrary library;
  static const bool initialised = (library.init(""), true);
  (void)initialised;
  LibraryFrame frame;
  const std::string printed = fltest::captureStdout(
      [&] { EXPECT_EQ(library.getAllPoints3d(bgra.data, bgra.cols, bgra.rows, frame.record.data()), 0); });
  // sscanf returns the number of integers it converted, so 4 means the whole rectangle was found.
  // If the text is missing or different, the expectation fails and rect keeps its zeros.
  EXPECT_EQ(std::sscanf(printed.c_str(), "faceRect is (%d, %d, %d, %d)", &frame.rect[0], &frame.rect[1],
                        &frame.rect[2], &frame.rect[3]),
            4);
  return frame;
}

// Every number of the face in the JSON is the library's own float, not a rounded copy.
void expectFaceEquals(const json& face, const LibraryFrame& expected) {
  EXPECT_EQ(face["faceRect"], json::array({expected.rect[0], expected.rect[1], expected.rect[2], expected.rect[3]}));
  // Exact equality is intended: a float written with nine significant digits reads back as the
  // same float, while one cut to fewer digits may not.
  EXPECT_EQ(face["score"].get<float>(), expected.record[FL_RECORD_SCORE]);
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
  // on.
  ASSERT_EQ(face["points"].size(), static_cast<size_t>(FL_POINT_COUNT));
  // Counting gives one failure message for the face instead of one for each differing coordinate.
  int mismatches = 0;
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Points are packed as triples, so coordinate k of point i sits at 3 * i + k past
      // FL_RECORD_POINTS; for point 2 and k = 1 that is offset 7. The comparison adds 1 when the
      // floats differ, otherwise 0.
      mismatches += face["points"][i][k].get<float>() != expected.record[static_cast<size_t>(FL_RECORD_POINTS + 3 * i + k)];
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (size_t g = 0; g < 9; ++g) {
    const json& group = face["groups"][kGroups[g]];
    ASSERT_TRUE(group.is_array()) << kGroups[g];
    for (size_t j = 0; j < group.size(); ++j) {
      for (size_t k = 0; k < 3; ++k) {
        // Group points are triples too, counted from the group's own start word, so the JSON has
        // to list them in the record's order.
        EXPECT_EQ(group[j][k].get<float>(), expected.record[static_cast<size_t>(kGroupWords[g]) + 3 * j + k])
            << kGroups[g] << " " << j;
      }
    }
  }
}

TEST(Cli, PhotoGivesTheLibrarysRecordAsJsonAndAnOverlayKeepingTheLibraryLinesAway) {
  const std::string dir = freshDir("cli_photo");
  const std::string photo = std::string(FL_PHOTOS_DIR) + "/5.jpg";
  const CliRun run = runCli({"--upright", "--out", dir, photo}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // The library prints its faceRect line during the call, so an empty standard output shows that
  // the tool diverted it.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(dir + "/5.json"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("summary: 1 frame(s), 1 face(s)"), std::string::npos) << run.err;

  const json frame = json::parse(readFile(dir + "/5.json"));
  EXPECT_EQ(frame["source"], photo);
  EXPECT_EQ(frame["engine"], "exports");
  EXPECT_EQ(frame["call"], "getAllPoints3d");
  EXPECT_EQ(frame["coordinates"], "image");
  EXPECT_EQ(frame["ok"], true);
  EXPECT_EQ(frame["result"], 0);
  // An ASSERT, because the checks below index face 0.
  ASSERT_EQ(frame["faces"].size(), 1u);
  // The exports engine reports neither an id nor a pose. Both keys are null here, whereas the
  // tracker engine fills them.
  EXPECT_TRUE(frame["faces"][0]["id"].is_null());
  EXPECT_TRUE(frame["faces"][0]["pose"].is_null());
  const cv::Mat bgra = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  expectFaceEquals(frame["faces"][0], throughTheLibrary(bgra));
  // A turn by 180 degrees keeps width and height, so the sizes have to match whichever way up the
  // frame was handed over.
  EXPECT_EQ(cv::imread(dir + "/5_overlay.png").size(), bgra.size());
}

// The overlay is the image the coordinates refer to, with the marks on it: with --upright the photo
// as read, without it the image as handed over turned by 180 degrees (here a photo turned first, so
// that the networks see the face upright and both overlays show the upright photo).
TEST(Cli, OverlayIsTheImageTheCoordinatesReferToWithOnlyTheMarksDrawn) {
  const std::string dir = freshDir("cli_overlay");
  const cv::Mat photo = fltest::loadPhoto("5.jpg");
  cv::Mat turned;
  cv::rotate(photo, turned, cv::ROTATE_180);
  // PNG is lossless, so the tool reads exactly these pixels and the overlay can be compared with
  // the photo in memory.
  ASSERT_TRUE(cv::imwrite(dir + "/upright.png", photo));
  ASSERT_TRUE(cv::imwrite(dir + "/turned.png", turned));
  const struct {
    std::vector<std::string> options;
    const char* stem;
    const char* coordinates;
  } cases[] = {{{"--upright"}, "upright", "image"}, {{}, "turned", "imageTurnedBy180"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    std::vector<std::string> arguments = c.options;
    // Both cases write to the same out folder; their different stems keep the results apart.
    for (const std::string& a : {std::string("--out"), dir + "/out", dir + "/" + c.stem + ".png"}) arguments.push_back(a);
    const CliRun run = runCli(arguments, dir + "/run");
    ASSERT_EQ(run.status, 0) << run.err;
    const json frame = json::parse(readFile(dir + "/out/" + c.stem + ".json"));
    EXPECT_EQ(frame["coordinates"], c.coordinates);
    ASSERT_EQ(frame["faces"].size(), 1u);
    // Both cases are compared with the unturned photo. For the turned file, the second half turn
    // undoes the first: pixel (x, y) goes to (w-1-x, h-1-y) and back again.
    fltest::expectOverlayKeepsTheImage(cv::imread(dir + "/out/" + c.stem + "_overlay.png"), photo, frame);
  }
}

TEST(Cli, FileNamesWithAnyBytesGiveValidJson) {
  const std::string dir = freshDir("cli_names");
  // A flat picture has no face to find, which leaves the file name as the only thing that varies
  // between the cases.
  const cv::Mat grey(60, 80, CV_8UC3, cv::Scalar(90, 90, 90));
  const struct {
    const char* stem;
    // Whether the stem is valid UTF-8, and so whether the JSON can carry it unchanged. The byte e9
    // alone is not valid, since it opens a longer sequence that the following characters do not
    // complete.
    bool utf8;
  } cases[] = {
      {"say \"cheese\"", true},        {"back\\slash\\", true}, {"tab\tnew\nline\x01\x1f", true},
      {"caf\xc3\xa9 \xe2\x9c\x93", true}, {"latin1 caf\xe9", false}, {"broken \xff\xfe\xc3", false},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.stem + ".png";
    ASSERT_TRUE(cv::imwrite(path, grey)) << c.stem;
    const std::string out = dir + "/out";
    const CliRun run = runCli({"--out", out, "--no-overlay", path}, dir + "/run");
    EXPECT_EQ(run.status, 0) << run.err;
    // The output file keeps the raw bytes of the stem in its name, even where the JSON text inside
    // has to replace them.
    const std::string text = readFile(out + "/" + c.stem + ".json");
    json frame;
    ASSERT_NO_THROW(frame = json::parse(text)) << c.stem;  // strict: refuses bytes that are not UTF-8
    // The first newline has to be the last byte, so the newline inside the third stem must have
    // been escaped. Empty text cannot slip through here, as the parse above would already have
    // thrown.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, ending in a newline";
    const std::string source = frame["source"];
    if (c.utf8) {
      // Quotes, backslashes and control characters must come back byte for byte once the JSON
      // escapes are undone.
      EXPECT_EQ(source, path);
    } else {
      EXPECT_NE(source.find("\xef\xbf\xbd"), std::string::npos) << "U+FFFD in place of the foreign bytes";
    }
    EXPECT_EQ(frame["faces"].size(), 0u);
  }
}

TEST(Cli, VideoThroughTheExportsGivesOneJsonLinePerFrameAndASummary) {
  const std::string dir = freshDir("cli_video");
  const std::string video = dir + "/clip.avi";
  // Holds the frames as decoded from the file. Motion JPEG is lossy, so results for the original
  // photo would not match those for the frames the tool reads.
  std::vector<cv::Mat> frames;
  {
    // Frames turned by 180 degrees (the exports then see the face upright): face, flat frame, face.
    const cv::Mat photo = fltest::loadPhoto("5.jpg");
    cv::Mat turned;
    cv::rotate(photo, turned, cv::ROTATE_180);
    // The inner scope destroys the writer, which finishes the file before anything opens it for
    // reading.
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5, photo.size());
    ASSERT_TRUE(writer.isOpened());
    writer.write(turned);
    // Same size as the photo, because a VideoWriter takes frames of the one size it was opened
    // with.
    writer.write(cv::Mat(photo.size(), CV_8UC3, cv::Scalar(90, 90, 90)));
    writer.write(turned);
  }
  {
    cv::VideoCapture reader(video);
    // This Mat is reused by each read, hence the clone: without it, stored frames could share one
    // buffer and be overwritten.
    cv::Mat frame;
    while (reader.read(frame)) frames.push_back(frame.clone());
    ASSERT_EQ(frames.size(), 3u);
  }
  // The engine has to be named, since a video goes to the tracker when no engine is given.
  const CliRun run = runCli({"--engine", "exports", "--out", dir + "/out", video}, dir + "/run");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Standard error is a file here: the progress as whole lines, no carriage return piling up.
  EXPECT_NE(run.err.find(video + ": frame 3 of 3 (2 with a face)\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
  // Three frames were read and the grey one has no face, which leaves 2 faces in 2 frames. The
  // exports assign no ids, hence 0 seen. The match stops before the mean because the time differs
  // from run to run.
  EXPECT_NE(run.err.find("summary: 3 frame(s), 2 face(s) found in 2 frame(s), 0 id(s) seen, 0 failed; "
                         "library time per frame: mean "),
            std::string::npos)
      << run.err;

  const std::vector<json> lines = fltest::jsonLines(readFile(dir + "/out/clip.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  // Follows the order in which the frames were written: face, grey, face.
  const size_t faces[] = {1, 0, 1};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(lines[n]["frame"], n);
    // One frame lasts 1000000 / 5 = 200000 microseconds, so the three lines carry 0, 200000 and
    // 400000.
    EXPECT_EQ(lines[n]["timestampUs"], n * 200000) << "5 frames per second";
    EXPECT_EQ(lines[n]["coordinates"], "imageTurnedBy180");
    EXPECT_EQ(lines[n]["faces"].size(), faces[n]) << n;
  }
  cv::Mat bgra;
  cv::cvtColor(frames[2], bgra, cv::COLOR_BGR2BGRA);
  // The frame goes in as decoded, without turning, because the tool was run without --upright. It
  // comes after the faceless frame, so this also shows that the gap does not alter the result.
  expectFaceEquals(lines[2]["faces"][0], throughTheLibrary(bgra));
  // An overlay every 30th frame by default: the first only.
  cv::Mat seen;
  // The coordinates refer to the turned image, so the frame is turned before it is compared with
  // the overlay.
  cv::rotate(frames[0], seen, cv::ROTATE_180);
  fltest::expectOverlayKeepsTheImage(cv::imread(dir + "/out/clip_000000_overlay.png"), seen, lines[0]);
  // access returns nonzero when the file does not exist.
  EXPECT_NE(access((dir + "/out/clip_000001_overlay.png").c_str(), F_OK), 0);

  // The same frames as one file per frame, an overlay for every frame, the lines on standard output.
  const CliRun perFrame = runCli({"--engine", "exports", "--json-per-frame", "--overlay-every", "1", "--out",
                                  dir + "/frames", video}, dir + "/run");
  ASSERT_EQ(perFrame.status, 0) << perFrame.err;
  // In this mode the frame number, padded to six digits, becomes part of the file name.
  EXPECT_EQ(json::parse(readFile(dir + "/frames/clip_000001.json"))["frame"], 1);
  EXPECT_EQ(cv::imread(dir + "/frames/clip_000001_overlay.png").size(), frames[1].size());
  const CliRun toStdout = runCli({"--engine", "exports", "--json-lines", "-", "--no-overlay", "--out",
                                  dir + "/stdout", video}, dir + "/run");
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  // A dash sends the JSON lines to standard output, where a stray line from the library would add
  // to the count or fail to parse.
  const std::vector<json> printed = fltest::jsonLines(toStdout.out);
  ASSERT_EQ(printed.size(), 3u) << "the library's own lines stay out of standard output";
  // Compared as JSON values: a second run over the same frame has to print identical numbers.
  EXPECT_EQ(printed[2]["faces"][0]["points"], lines[2]["faces"][0]["points"]);

  // Every second frame: the lines keep the video's own frame numbers and times.
  const CliRun stepped = runCli({"--engine", "exports", "--step", "2", "--json-lines", "-", "--no-overlay", "--out",
                                 dir + "/stdout", video}, dir + "/run");
  ASSERT_EQ(stepped.status, 0) << stepped.err;
  const std::vector<json> kept = fltest::jsonLines(stepped.out);
  // Step 2 over frames 0, 1 and 2 keeps frames 0 and 2.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1]["frame"], 2);
  // Frame 2 stays at 2 * 200000; renumbering the kept frames would give 200000 instead.
  EXPECT_EQ(kept[1]["timestampUs"], 400000);
  EXPECT_EQ(kept[1]["faces"][0]["points"], lines[2]["faces"][0]["points"]);
}

TEST(Cli, ProgressIsALiveLineOnATerminal) {
  const std::string dir = freshDir("cli_terminal");
  const std::string video = dir + "/flat.avi";
  {
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5, cv::Size(96, 64));
    ASSERT_TRUE(writer.isOpened());
    for (int n = 0; n < 3; ++n) writer.write(cv::Mat(64, 96, CV_8UC3, cv::Scalar(40.0 * n, 90, 90)));
  }
  // The counterpart to the video test above, where standard error is a file and must contain no
  // carriage return.
  const CliRun run = fltest::runCliOnTerminal({"--engine", "exports", "--no-overlay", "--out", dir + "/out", video});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int n = 1; n <= 3; ++n) {
    // Each update starts with a carriage return so that it overwrites the one before. Progress
    // counts from 1, while the frame field in the JSON counts from 0.
    const std::string redrawn = "\r" + video + ": frame " + std::to_string(n) + " of 3";
    EXPECT_NE(run.err.find(redrawn), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find("summary: 3 frame(s)"), std::string::npos) << run.err;
}

TEST(Cli, InputsWithTheSameNameInDifferentFoldersKeepTheirOwnFiles) {
  const std::string dir = freshDir("cli_same_name");
  // imwrite does not create folders, so both must exist first.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/a' '" + dir + "/b'").c_str()), 0);
  const cv::Mat face = fltest::loadPhoto("5.jpg");
  ASSERT_TRUE(cv::imwrite(dir + "/a/x.png", face));
  // Differs from the first picture in size and has no face, so swapped or overwritten results
  // would show up below.
  ASSERT_TRUE(cv::imwrite(dir + "/b/x.png", cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90))));

  const CliRun run = runCli({"--upright", "--out", dir + "/out", dir + "/a/x.png", dir + "/b/x.png"}, dir + "/run");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(readFile(dir + "/out/x.json"))["faces"].size(), 1u);
  // The second input with the stem x gets the suffix _2, following the order on the command line.
  EXPECT_EQ(json::parse(readFile(dir + "/out/x_2.json"))["faces"].size(), 0u);
  EXPECT_EQ(cv::imread(dir + "/out/x_overlay.png").size(), face.size());
  // Mat takes rows before columns and Size takes width first, so Mat(120, 160) corresponds to
  // Size(160, 120).
  EXPECT_EQ(cv::imread(dir + "/out/x_2_overlay.png").size(), cv::Size(160, 120));
}

TEST(Cli, BadArgumentsEndWithStatusTwoAndTheUsageLine) {
  const std::string dir = freshDir("cli_arguments");
  const std::string photo = std::string(FL_PHOTOS_DIR) + "/5.jpg";
  const struct {
    std::vector<std::string> arguments;
    // Text that standard error has to contain, in most rows the name of the offending option.
    const char* says;
  } cases[] = {
      {{}, "no INPUT and no --camera"},
      {{"--bogus", photo}, "--bogus"},
      {{"--step", "0", photo}, "--step"},
      {{"--max-frames", "-3", photo}, "--max-frames"},
      {{"--camera", "x"}, "--camera"},
      {{"--camera", "-1"}, "--camera"},
      {{"--camera", "0", photo}, "--camera"},
      {{"--camera", "0", "--sequence"}, "--sequence"},
      {{"--engine", "fast", photo}, "--engine"},
      {{"--max-faces", "17", photo}, "--max-faces"},
      {{"--engine", "exports", "--max-faces", "2", photo}, "--max-faces"},
      {{"--cut-threshold", "1.5", photo}, "--cut-threshold"},
      {{"--engine", "exports", "--cut-threshold", "0.3", photo}, "--cut-threshold"},
      {{"--json-lines", "a.jsonl", "--json-per-frame", photo}, "--json-per-frame"},
      {{"--no-overlay", "--overlay-every", "2", photo}, "--overlay-every"},
      {{"--overlay-video", "o.avi", photo, photo}, "--overlay-video"},
      {{"--out"}, "--out"},
  };
  // The rows cover missing or malformed values, values out of range, and options that are valid
  // alone but clash with another. An example of the last is --max-faces 2, refused together with
  // the exports engine.
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    std::string shown;
    for (const std::string& a : arguments) shown += a + " ";
    const CliRun run = runCli(arguments, dir + "/run");
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; shown tells which
    // arguments failed.
    EXPECT_EQ(run.status, 2) << shown << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << shown << run.err;
    EXPECT_NE(run.err.find(kUsageLine), std::string::npos) << shown << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  const CliRun help = runCli({"--help"}, dir + "/run");
  // Help that was asked for is a success and goes to standard output, unlike the usage line after
  // an error.
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--json-lines"), std::string::npos);
}

TEST(Cli, UnreadableInputsAreNamedAndEndWithStatusOne) {
  const std::string dir = freshDir("cli_unreadable");
  // Two ways to be unreadable: one path does not exist, the other exists but holds no image. Both
  // must give the same message.
  const std::string missing = dir + "/missing.jpg", text = dir + "/notes.jpg";
  { std::ofstream(text) << "not a picture\n"; }
  const cv::Mat grey(60, 80, CV_8UC3, cv::Scalar(90, 90, 90));
  ASSERT_TRUE(cv::imwrite(dir + "/fine.png", grey));

  // The good picture stands between the two bad ones, so its result proves that the first failure
  // did not end the run.
  const CliRun run = runCli({"--out", dir + "/out", missing, dir + "/fine.png", text}, dir + "/run");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cannot read " + missing), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot read " + text), std::string::npos) << run.err;
  EXPECT_TRUE(json::accept(readFile(dir + "/out/fine.json"))) << "the readable input is still done";

  const CliRun camera = runCli({"--out", dir + "/out", "--camera", "97"}, dir + "/run");
  // Status 1 and not 2: the camera number is well formed, and the failure comes only when it is
  // opened.
  EXPECT_EQ(camera.status, 1) << camera.err;
  EXPECT_NE(camera.err.find("cannot read camera 97"), std::string::npos) << camera.err;

  // Here the missing photo comes last, and the result of the photo before it must still be on
  // disk.
  const CliRun sequence = runCli({"--engine", "exports", "--sequence", "--out", dir + "/seq", dir + "/fine.png", missing},
                                 dir + "/run");
  EXPECT_EQ(sequence.status, 1) << sequence.err;
  EXPECT_NE(sequence.err.find("cannot read " + missing), std::string::npos) << sequence.err;
  EXPECT_TRUE(json::accept(readFile(dir + "/seq/fine.json")));

  // The output folder is given the path of an existing regular file, which is also the input.
  const CliRun output = runCli({"--out", dir + "/fine.png", dir + "/fine.png"}, dir + "/run");
  EXPECT_EQ(output.status, 1) << output.err;
  EXPECT_NE(output.err.find("cannot create " + dir + "/fine.png: a file of that name is in the way"), std::string::npos)
      << output.err;
  const CliRun below = runCli({"--out", dir + "/fine.png/out", dir + "/fine.png"}, dir + "/run");
  EXPECT_EQ(below.status, 1) << below.err;
  // Here a parent of the folder is a regular file. The match ends at the colon, leaving the reason
  // after it open.
  EXPECT_NE(below.err.find("cannot create " + dir + "/fine.png/out: "), std::string::npos) << below.err;
}

TEST(Cli, OutCreatesTheMissingParents) {
  const std::string dir = freshDir("cli_out_parents");
  ASSERT_TRUE(cv::imwrite(dir + "/grey.png", cv::Mat(60, 80, CV_8UC3, cv::Scalar(90, 90, 90))));
  // Two missing levels above the output folder itself, so creating just the last one would not be
  // enough.
  const std::string out = dir + "/new/deeper/out";
  const CliRun run = runCli({"--no-overlay", "--out", out, dir + "/grey.png"}, dir + "/run");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(json::accept(readFile(out + "/grey.json"))) << run.err;
  // An existing folder (a trailing slash included) is used as it is.
  const CliRun again = runCli({"--no-overlay", "--out", out + "/", dir + "/grey.png"}, dir + "/run");
  EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
