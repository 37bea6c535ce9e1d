// The three exports through the real shared library, loaded with dlopen as a host would. Every test
// runs in its own process, so each starts with a freshly loaded, uninitialised library.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "face_detector.h"
#include "landmark_tables.h"
#include "loaded_library.h"
#include "opencv_inputs.h"
#include "point3.h"

namespace {

using fltest::changedWords;
using fltest::LoadedLibrary;
using fltest::wordBits;

// A photo with one large face, well inside the frame.
constexpr const char* kFacePhoto = "5.jpg";

// Index of the last word of a record. The ranges given to changedWords and the loop that ends with
// it include this word, so 0 to kLastWord covers the whole record.
const int kLastWord = FL_RECORD_WORDS - 1;

// Holds one pixel-path call: its return value, what it printed and the record after it. The record
// is a separate copy, so a test can still compare it with the vector it passed in.
struct PixelRun {
  int32_t result;
  std::string output;
  std::vector<float> record;
};

// Takes the record by value and moves it into the run, so the library writes into that copy and
// the caller's vector keeps its starting content. The vector must hold FL_RECORD_WORDS floats,
// because the library gets only a bare pointer and no length.
PixelRun runPixelPath(LoadedLibrary& library, const cv::Mat& bgra, std::vector<float> record) {
  PixelRun run{0, "", std::move(record)};
  // Only the library call runs inside the capture, so the output holds nothing printed by the test
  // itself. The lambda stores the return value through its reference to run.
  run.output = fltest::captureStdout(
      [&] { run.result = library.getAllPoints3d(bgra.data, bgra.cols, bgra.rows, run.record.data()); });
  return run;
}

// Counterpart of PixelRun for the other path. The result is a float here because this call returns
// a score, or -1.0f when it refuses.
struct NormalizedRun {
  float result;
  std::string output;
  std::vector<float> record;
};

// Works as runPixelPath does: the by-value record is the one written to, and the caller's vector
// stays as the reference for changedWords.
NormalizedRun runNormalizedPath(LoadedLibrary& library, const cv::Mat& bgra, std::vector<float> record) {
  NormalizedRun run{0.0f, "", std::move(record)};
  run.output = fltest::captureStdout(
      [&] { run.result = library.getNomalizedPoints3d(bgra.data, bgra.cols, bgra.rows, run.record.data()); });
  return run;
}

// Rebuilds the text the pixel path should print for the points of a record. Tests compare it as a
// whole string, so the tabs, the six decimals of %f and the point order are all part of the check.
std::string pointLines(const std::vector<float>& record) {
  std::string text;
  // Large enough for any finite floats: the largest prints as 39 digits, a point and 6 decimals,
  // 47 characters with a sign, so three of them with separators and the terminator need 145 bytes.
  char line[256];
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    // Points are stored as x, y, z triples, so point i begins 3 * i words into the block; point
    // 152 begins at FL_RECORD_POINTS + 456.
    const float* p = &record[static_cast<size_t>(FL_RECORD_POINTS + 3 * i)];
    std::snprintf(line, sizeof line, "%f\t%f\t%f\n", p[0], p[1], p[2]);
    text += line;
  }
  return text;
}

// The face square in whole frame pixels. x and y may be negative and the far sides may lie beyond
// the frame when the face is cut by an edge.
struct Square {
  int x, y, width, height;
};

// The square of the "faceRect is (...)" line at the start of the pixel path's output.
bool printedSquare(const std::string& output, Square& square) {
  // The match begins at the first character, so the line must come before any other output. On
  // false, square may be partly or wholly unset, which is why callers assert on the result before
  // they use it.
  return std::sscanf(output.c_str(), "faceRect is (%d, %d, %d, %d)\n", &square.x, &square.y, &square.width,
                     &square.height) == 4;
}

fl::Point3 recordPoint(const std::vector<float>& record, int index) {
  const float* p = &record[static_cast<size_t>(FL_RECORD_POINTS + 3 * index)];
  return {p[0], p[1], p[2]};
}

// The face-size distance recomputed from the returned points, independently of the library.
double faceSizeDistance(const std::vector<float>& record) {
  // Widens each float to double before any arithmetic, so this recomputation adds next to no
  // rounding of its own to the value it checks.
  auto coordinate = [&](int index, int axis) {
    return static_cast<double>(record[static_cast<size_t>(FL_RECORD_POINTS + 3 * index + axis)]);
  };
  double sum = 0;
  for (int axis = 0; axis < 3; ++axis) {
    // The forehead reference is the midpoint of two pair midpoints, and the chin is the mean of
    // three points. If the pairs average x = 10 and x = -10, the forehead x is 0. The squared
    // differences are summed over the axes before the root is taken.
    const double forehead = ((coordinate(338, axis) + coordinate(297, axis)) * 0.5 +
                             (coordinate(109, axis) + coordinate(67, axis)) * 0.5) * 0.5;
    const double chin = (coordinate(400, axis) + coordinate(377, axis) + coordinate(378, axis)) / 3.0;
    sum += (forehead - chin) * (forehead - chin);
  }
  return std::sqrt(sum);
}

// Element j of each group is, bit for bit, the point the landmarker's tables name for it.
void expectGroupsCopyTheirPoints(const std::vector<float>& record) {
  // Ties the first word of a group in the record to the table of point indices it must follow;
  // count comes from the table, so the loops below cover exactly its elements.
  struct Group {
    const char* name;
    int word;
    const int32_t* indices;
    size_t count;
  };
  const Group groups[] = {
      {"contour", FL_RECORD_CONTOUR, fl::kContourIndices.data(), fl::kContourIndices.size()},
      {"leftBrow", FL_RECORD_LEFT_BROW, fl::kLeftBrowIndices.data(), fl::kLeftBrowIndices.size()},
      {"rightBrow", FL_RECORD_RIGHT_BROW, fl::kRightBrowIndices.data(), fl::kRightBrowIndices.size()},
      {"leftEye", FL_RECORD_LEFT_EYE, fl::kLeftEyeIndices.data(), fl::kLeftEyeIndices.size()},
      {"rightEye", FL_RECORD_RIGHT_EYE, fl::kRightEyeIndices.data(), fl::kRightEyeIndices.size()},
      {"leftEyeArea", FL_RECORD_LEFT_EYE_AREA, fl::kLeftEyeAreaIndices.data(), fl::kLeftEyeAreaIndices.size()},
      {"rightEyeArea", FL_RECORD_RIGHT_EYE_AREA, fl::kRightEyeAreaIndices.data(), fl::kRightEyeAreaIndices.size()},
      {"nose", FL_RECORD_NOSE, fl::kNoseIndices.data(), fl::kNoseIndices.size()},
      {"lips", FL_RECORD_LIPS, fl::kLipsIndices.data(), fl::kLipsIndices.size()},
  };
  for (const Group& group : groups) {
    for (size_t j = 0; j < group.count; ++j) {
      for (int k = 0; k < 3; ++k) {
        // For j = 2 and k = 1 this compares word group.word + 7 with the y of point indices[2].
        // Comparing bits also tells 0 from -0 and lets equal NaNs match. A failed ASSERT leaves
        // only this helper; the calling test goes on, though it is marked as failed.
        ASSERT_EQ(wordBits(record, group.word + 3 * static_cast<int>(j) + k),
                  wordBits(record, FL_RECORD_POINTS + 3 * group.indices[j] + k))
            << group.name << " element " << j << " is point " << group.indices[j];
      }
    }
  }
}

// The text expected when no face is found: one line of zeros per point in the format of
// pointLines, with no faceRect line before it.
std::string zeroLines() {
  std::string text;
  for (int i = 0; i < FL_POINT_COUNT; ++i) text += "0.000000\t0.000000\t0.000000\n";
  return text;
}

// Pixels that may not be read: any read faults.
class UnreadablePixels {
 public:
  explicit UnreadablePixels(size_t bytes) : bytes_(bytes) {
    // PROT_NONE reserves the addresses without read access, so a stray read kills the test process
    // instead of going unnoticed. The kernel maps whole pages, so the mapping may be longer than
    // bytes.
    void* memory = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer. Turning it into nullptr
    // gives the tests one value to assert on and tells the destructor that there is nothing to
    // unmap.
    address_ = memory == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(memory);
  }
  ~UnreadablePixels() {
    if (address_ != nullptr) munmap(const_cast<uint8_t*>(address_), bytes_);
  }
  const uint8_t* data() const { return address_; }

 private:
  size_t bytes_;
  const uint8_t* address_;
};

// Lists the dynamic symbols that the library defines with nm and compares the names as a set, so
// their order does not matter but one symbol too many or too few fails the test.
TEST(Exports, AreExactlyTheThreeCFunctions) {
  const std::string command = std::string("nm -D --defined-only '") + FL_LIBRARY_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol is printed as address, type and name. A line with fewer than three fields
    // is skipped.
    if (fields >> address >> type >> name) names.insert(name);
  }
  // pclose returns the exit status of the command, so a failed nm is caught here and not mistaken
  // for a library with no exports.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"Init", "getAllPoints3d", "getNomalizedPoints3d"}));
}

// An uninitialised library must answer -1 on both paths, print nothing and leave the record alone.
// The patterned record makes a stray write visible in whichever word it lands.
TEST(Exports, BeforeInitFailAndTouchNothing) {
  LoadedLibrary library;
  const cv::Mat frame = fltest::hostFrame(fltest::loadPhoto(kFacePhoto));
  const std::vector<float> pattern = fltest::patternedRecord();
  const PixelRun pixel = runPixelPath(library, frame, pattern);
  EXPECT_EQ(pixel.result, -1);
  EXPECT_EQ(pixel.output, "");
  EXPECT_EQ(changedWords(pixel.record, pattern, 0, kLastWord), std::vector<int>{});
  const NormalizedRun normalized = runNormalizedPath(library, frame, pattern);
  EXPECT_EQ(normalized.result, -1.0f);
  EXPECT_EQ(normalized.output, "");
  EXPECT_EQ(changedWords(normalized.record, pattern, 0, kLastWord), std::vector<int>{});
  // The pixels are not even read.
  const UnreadablePixels unreadable(64 * 64 * 4);
  // If the mapping had failed, the calls below would pass null pixels and no longer show that
  // valid-looking pixels stay unread.
  ASSERT_NE(unreadable.data(), nullptr);
  std::vector<float> record = pattern;
  // Both calls share one record, so the single comparison after them catches a write by either.
  EXPECT_EQ(library.getAllPoints3d(unreadable.data(), 64, 64, record.data()), -1);
  EXPECT_EQ(library.getNomalizedPoints3d(unreadable.data(), 64, 64, record.data()), -1.0f);
  EXPECT_EQ(changedWords(record, pattern, 0, kLastWord), std::vector<int>{});
}

TEST(Exports, RejectBadArgumentsWithoutTouchingAnything) {
  LoadedLibrary library;
  // Never to be read: a read of the pixels of a rejected call faults.
  const UnreadablePixels unreadable(1 << 16);
  ASSERT_NE(unreadable.data(), nullptr);
  const uint8_t* const pixels = unreadable.data();
  struct BadCall {
    const char* name;
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    bool nullRecord;
  };
  // With 4 bytes per pixel, 23171 x 23171 needs 2147580964 bytes, past the int32 limit of
  // 2147483647, while 23170 x 23170 would still fit. A column of 536870912 pixels needs
  // 2147483648, one byte too many. Two negative sides give a positive product (-8 * -8 = 64), so a
  // check of the product alone would let them through.
  const BadCall calls[] = {
      {"null pixels", nullptr, 8, 8, false},
      {"null record", pixels, 8, 8, true},
      {"zero width", pixels, 0, 8, false},
      {"zero height", pixels, 8, 0, false},
      {"negative width", pixels, -8, 8, false},
      {"negative height", pixels, 8, -8, false},
      {"both negative", pixels, -8, -8, false},
      {"byte count just past int32", pixels, 23171, 23171, false},
      {"byte count overflowing int64 of int32 factors", pixels, 2147483647, 2147483647, false},
      {"widest row", pixels, 2147483647, 1, false},
      {"tallest column", pixels, 1, 536870912, false},
  };
  // Before Init every call is refused anyway, so only the second round shows that the arguments
  // themselves are rejected. The uninitialised round has to come first, since both rounds use the
  // same loaded library.
  for (const bool afterInit : {false, true}) {
    if (afterInit) library.init("");
    for (const BadCall& call : calls) {
      SCOPED_TRACE(std::string(call.name) + (afterInit ? " after Init" : " before Init"));
      const std::vector<float> pattern = fltest::patternedRecord();
      std::vector<float> record = pattern;
      float* target = call.nullRecord ? nullptr : record.data();
      // Both results start at 0, a value the expectations refuse, so the -1 must come from the
      // library.
      int32_t pixelResult = 0;
      float normalizedResult = 0.0f;
      const std::string output = fltest::captureStdout([&] {
        pixelResult = library.getAllPoints3d(call.pixels, call.width, call.height, target);
        normalizedResult = library.getNomalizedPoints3d(call.pixels, call.width, call.height, target);
      });
      EXPECT_EQ(pixelResult, -1);
      EXPECT_EQ(normalizedResult, -1.0f);
      EXPECT_EQ(output, "");
      EXPECT_EQ(changedWords(record, pattern, 0, kLastWord), std::vector<int>{});
    }
  }
}

struct FlatFrame {
  const char* name;
  int width;
  int height;
  bool noise;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FlatFrame& frame) { return out << frame.name; }

class FrameWithoutFace : public ::testing::TestWithParam<FlatFrame> {};

// The two paths differ when there is no face: the pixel path succeeds with 0 and zeroes the points
// and groups, while the normalised path writes nothing and returns what word 0 already held.
TEST_P(FrameWithoutFace, PixelPathZeroesThePointsAndNormalisedPathChangesNothing) {
  const FlatFrame shape = GetParam();
  cv::Mat frame(shape.height, shape.width, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  if (shape.noise) {
    // The fixed seed gives the same noise on every run. The upper bound of a uniform fill is
    // exclusive, so 256 yields bytes from 0 to 255.
    cv::RNG random(12345);
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  }
  LoadedLibrary library;
  library.init("any text");
  const std::vector<float> pattern = fltest::patternedRecord();

  const PixelRun pixel = runPixelPath(library, frame, pattern);
  EXPECT_EQ(pixel.result, 0);
  EXPECT_EQ(pixel.output, zeroLines());
  EXPECT_EQ(changedWords(pixel.record, pattern, 0, FL_RECORD_POINTS - 1), std::vector<int>{});
  // From the first point to the end, groups included, each word must be all zero bits; a -0.0f
  // would fail.
  for (int w = FL_RECORD_POINTS; w <= kLastWord; ++w) ASSERT_EQ(wordBits(pixel.record, w), 0u) << w;

  // Starts again from pattern, not from the zeroed record of the pixel run, so an unwanted write
  // of zeros would show.
  const NormalizedRun normalized = runNormalizedPath(library, frame, pattern);
  EXPECT_EQ(normalized.output, "");
  uint32_t resultBits;
  // Copies the bits of the returned float so that it can be compared exactly with word 0 of the
  // pattern, whatever kind of float value that word forms.
  std::memcpy(&resultBits, &normalized.result, 4);
  EXPECT_EQ(resultBits, wordBits(pattern, 0));
  EXPECT_EQ(changedWords(normalized.record, pattern, 0, kLastWord), std::vector<int>{});
}

// The sizes go down to one pixel and to strips one or two pixels thick, where scaling an image can
// round a side to zero. The last argument names the cases, which must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Frames, FrameWithoutFace,
                         ::testing::Values(FlatFrame{"Flat640x480", 640, 480, false},
                                           FlatFrame{"Noise320x240", 320, 240, true},
                                           FlatFrame{"OnePixel", 1, 1, false}, FlatFrame{"TwoByTwo", 2, 2, true},
                                           FlatFrame{"OneColumn", 1, 97, true}, FlatFrame{"OneRow", 97, 1, true},
                                           FlatFrame{"WideStrip", 3000, 2, true}),
                         [](const ::testing::TestParamInfo<FlatFrame>& info) { return std::string(info.param.name); });

// Gives each test its own loaded library, already initialised, and a frame in the form the exports
// take.
class FacePhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    library.init("");
    frame = fltest::hostFrame(fltest::loadPhoto(kFacePhoto));
  }
  LoadedLibrary library;
  cv::Mat frame;
};

TEST_F(FacePhoto, PixelPathPrintsTheSquareAndThePointsItRecords) {
  const std::vector<float> pattern = fltest::patternedRecord();
  const PixelRun run = runPixelPath(library, frame, pattern);
  ASSERT_EQ(run.result, 0);
  Square square;
  ASSERT_TRUE(printedSquare(run.output, square)) << run.output.substr(0, 200);
  EXPECT_EQ(square.width, square.height);
  EXPECT_GT(square.width, 20);
  // Everything after the first line must equal the point lines, so extra output at the end fails
  // too.
  const std::string pointText = run.output.substr(run.output.find('\n') + 1);
  EXPECT_EQ(pointText, pointLines(run.record));
  // Words 1 to 11 are the caller's; word 0 became a face score.
  EXPECT_EQ(changedWords(run.record, pattern, 1, FL_RECORD_POINTS - 1), std::vector<int>{});
  EXPECT_GT(run.record[FL_RECORD_SCORE], 0.5f);
  EXPECT_LE(run.record[FL_RECORD_SCORE], 1.0f);
  // The mesh lies on the face: inside the square, up to a margin.
  const float margin = 0.1f * static_cast<float>(square.width);
  // With a square 200 wide the margin is 20, so x may run from 20 left of the square to 20 right
  // of it, and y likewise.
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    const fl::Point3 p = recordPoint(run.record, i);
    ASSERT_GT(p.x, square.x - margin) << i;
    ASSERT_LT(p.x, square.x + square.width + margin) << i;
    ASSERT_GT(p.y, square.y - margin) << i;
    ASSERT_LT(p.y, square.y + square.height + margin) << i;
  }
  expectGroupsCopyTheirPoints(run.record);
}

TEST_F(FacePhoto, NormalisedPathReturnsTheScoreAndTheScaledCropPoints) {
  const std::vector<float> pattern = fltest::patternedRecord();
  const NormalizedRun normalized = runNormalizedPath(library, frame, pattern);
  EXPECT_EQ(normalized.output, "");
  uint32_t resultBits;
  std::memcpy(&resultBits, &normalized.result, 4);
  EXPECT_EQ(resultBits, wordBits(normalized.record, 0));
  EXPECT_GT(normalized.result, 0.5f);
  // Stops at word 7 because this path, unlike the pixel path, also stores the face square, in the
  // four words from FL_RECORD_FACE_RECT.
  EXPECT_EQ(changedWords(normalized.record, pattern, 1, 7), std::vector<int>{});
  // The points were divided by this very distance, so measuring it again on the result must give
  // 1, apart from float rounding.
  EXPECT_NEAR(faceSizeDistance(normalized.record), 1.0, 1e-5);
  expectGroupsCopyTheirPoints(normalized.record);

  // The same frame through the pixel path, into the record the normalised call filled.
  const PixelRun pixel = runPixelPath(library, frame, normalized.record);
  Square square;
  ASSERT_TRUE(printedSquare(pixel.output, square));
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 0), square.x);
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 1), square.y);
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 2), square.width);
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 3), square.height);
  // The pixel path leaves the square of the normalised call in place.
  EXPECT_EQ(changedWords(pixel.record, normalized.record, 1, FL_RECORD_POINTS - 1), std::vector<int>{});
  EXPECT_EQ(wordBits(pixel.record, 0), wordBits(normalized.record, 0));

  // Both forms are the same crop points: pixel = normalised * distance + corner.
  const fl::Point3 chinPixel = recordPoint(pixel.record, 152);
  const fl::Point3 chinNormalized = recordPoint(normalized.record, 152);
  // Solves the relation for the unknown distance with the y of point 152. For example, pixel y
  // 300, square y 100 and normalised y 1.25 give 160. The other points must then fit the same
  // value.
  const double distance = (chinPixel.y - square.y) / static_cast<double>(chinNormalized.y);
  // Rejects a distance that is tiny, negative or NaN before it is used as the scale for all
  // points.
  EXPECT_GT(distance, 0.2 * square.width);
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    const fl::Point3 p = recordPoint(pixel.record, i);
    const fl::Point3 n = recordPoint(normalized.record, i);
    ASSERT_NEAR(p.x, n.x * distance + square.x, 1e-3 * square.width) << i;
    ASSERT_NEAR(p.y, n.y * distance + square.y, 1e-3 * square.width) << i;
    // Depth is only scaled; the corner of the square shifts x and y alone.
    ASSERT_NEAR(p.z, n.z * distance, 1e-3 * square.width) << i;
  }
}

TEST_F(FacePhoto, ByteThreeOfThePixelsChangesNothing) {
  // Copying a cv::Mat shares its pixels, so without clone the writes below would change frame as
  // well and the two runs would get the same input.
  cv::Mat varied = frame.clone();
  cv::RNG random(7);
  for (int r = 0; r < varied.rows; ++r) {
    for (int c = 0; c < varied.cols; ++c) varied.at<cv::Vec4b>(r, c)[3] = static_cast<uchar>(random.uniform(0, 256));
  }
  const std::vector<float> start(FL_RECORD_WORDS, 0.0f);
  const PixelRun a = runPixelPath(library, frame, start);
  const PixelRun b = runPixelPath(library, varied, start);
  // Makes sure that a face was found. Without one, both runs would print the same zeros and the
  // comparison would prove nothing.
  ASSERT_NE(a.output.find("faceRect"), std::string::npos);
  EXPECT_EQ(a.output, b.output);
  EXPECT_EQ(changedWords(a.record, b.record, 0, kLastWord), std::vector<int>{});
  const NormalizedRun c = runNormalizedPath(library, frame, start);
  const NormalizedRun d = runNormalizedPath(library, varied, start);
  EXPECT_EQ(c.result, d.result);
  EXPECT_EQ(changedWords(c.record, d.record, 0, kLastWord), std::vector<int>{});
}

// Several faces: both paths take the first square of the detector's list, which need not be the one
// with the highest score.
TEST(SeveralFaces, BothPathsUseTheDetectorsFirstSquare) {
  // Runs the detector directly to learn the expected square. Its input and settings must lead to
  // the same first face as the library's own detection, or the comparison below has no meaning.
  const cv::Mat photo = fltest::loadPhoto("2.jpg");
  cv::Mat upright;
  cv::cvtColor(photo, upright, cv::COLOR_BGR2RGB);
  fl::FaceDetector detector(1, 0.7f, 0.3f);
  std::vector<fl::FaceRect> faces;
  fl::findFaces(detector, upright, faces, 1.2f, 0.0f);
  // With a single face, taking the first square could not be told from any other choice.
  ASSERT_GE(faces.size(), 2u);

  LoadedLibrary library;
  library.init("");
  const cv::Mat frame = fltest::hostFrame(photo);
  const PixelRun pixel = runPixelPath(library, frame, std::vector<float>(FL_RECORD_WORDS));
  Square square;
  ASSERT_TRUE(printedSquare(pixel.output, square));
  EXPECT_EQ(square.x, faces[0].x);
  EXPECT_EQ(square.y, faces[0].y);
  EXPECT_EQ(square.width, faces[0].width);
  const NormalizedRun normalized = runNormalizedPath(library, frame, std::vector<float>(FL_RECORD_WORDS));
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 0), faces[0].x);
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 1), faces[0].y);
  EXPECT_EQ(flRecordInt(normalized.record.data(), FL_RECORD_FACE_RECT + 2), faces[0].width);
  // The points lie in that face's square.
  const fl::Point3 noseTip = recordPoint(pixel.record, 1);
  EXPECT_GT(noseTip.x, faces[0].x);
  EXPECT_LT(noseTip.x, faces[0].x + faces[0].width);
  EXPECT_GT(noseTip.y, faces[0].y);
  EXPECT_LT(noseTip.y, faces[0].y + faces[0].height);
}

// The order matters: edgeName uses the numeric value as an index into its table of names.
enum class Edge { left, right, top, bottom };

std::ostream& operator<<(std::ostream& out, Edge edge) { return out << static_cast<int>(edge); }

std::string edgeName(const ::testing::TestParamInfo<Edge>& info) {
  static const char* const names[] = {"Left", "Right", "Top", "Bottom"};
  return names[static_cast<int>(info.param)];
}

class FaceCutByEdge : public ::testing::TestWithParam<Edge> {};

// The frame edge runs through the face square, so the square reaches past it; the points must stay
// in frame coordinates, on the face where the uncut photo has it.
TEST_P(FaceCutByEdge, PointsStayOnTheFaceInFrameCoordinates) {
  LoadedLibrary library;
  library.init("");
  const cv::Mat photo = fltest::loadPhoto(kFacePhoto);
  const PixelRun whole = runPixelPath(library, fltest::hostFrame(photo), std::vector<float>(FL_RECORD_WORDS));
  Square face;
  ASSERT_TRUE(printedSquare(whole.output, face));

  // Removes a third of the face. With face.x = 300 and face.width = 210, cut is 70: the left case
  // keeps columns from 370 on, and the right case keeps the first 440.
  const int cut = face.width / 3;
  cv::Rect kept(0, 0, photo.cols, photo.rows);
  switch (GetParam()) {
    case Edge::left: kept.x = face.x + cut; kept.width = photo.cols - kept.x; break;
    case Edge::right: kept.width = face.x + face.width - cut; break;
    case Edge::top: kept.y = face.y + cut; kept.height = photo.rows - kept.y; break;
    case Edge::bottom: kept.height = face.y + face.height - cut; break;
  }
  // An empty or negative rectangle must stop the test here, before it is used to select part of
  // the photo.
  ASSERT_GT(kept.width, 0);
  ASSERT_GT(kept.height, 0);
  const cv::Mat cutPhoto = photo(kept).clone();
  const PixelRun run = runPixelPath(library, fltest::hostFrame(cutPhoto), std::vector<float>(FL_RECORD_WORDS));
  ASSERT_EQ(run.result, 0);
  Square square;
  ASSERT_TRUE(printedSquare(run.output, square)) << "no face in the cut frame";
  // Confirms that the cut really produced a square reaching out of the frame, the situation this
  // test is about.
  const bool pastEdge = square.x < 0 || square.y < 0 || square.x + square.width > cutPhoto.cols ||
                        square.y + square.height > cutPhoto.rows;
  EXPECT_TRUE(pastEdge) << square.x << "," << square.y << "," << square.width;

  // Points that the cut frame still shows, compared with the uncut photo's.
  std::vector<double> errors;
  for (int i = 0; i < FL_POINT_COUNT; ++i) {
    const fl::Point3 reference = recordPoint(whole.record, i);
    // Moves the reference into the coordinates of the cut frame: x = 400 in the photo becomes 30
    // when kept.x is 370.
    const double x = reference.x - kept.x;
    const double y = reference.y - kept.y;
    if (x < 0 || y < 0 || x >= cutPhoto.cols || y >= cutPhoto.rows) continue;
    const fl::Point3 p = recordPoint(run.record, i);
    errors.push_back(std::hypot(p.x - x, p.y - y));
  }
  // Demands enough visible points for a meaningful median, and also keeps the selection below from
  // running on an empty vector.
  ASSERT_GT(errors.size(), 200u);
  // Puts the median in its sorted place without a full sort. The median tolerates a minority of
  // points that drift near the cut; for a face 210 wide it must stay below 10.5 pixels.
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 0.05 * face.width);
}

INSTANTIATE_TEST_SUITE_P(Edges, FaceCutByEdge, ::testing::Values(Edge::left, Edge::right, Edge::top, Edge::bottom),
                         edgeName);

}  // namespace
