// The detector end to end: its configuration, the pass on real photos, and its failure paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_inputs.h"
#include "runner_events.h"
#include "dlib_face_boxes.h"
#include "face_detector.h"
#include "face_square.h"

namespace {

// Built on the first call and then reused, so tests that ask for it share one loaded network. Its
// state carries over between them: the last image size and the session's outputs stay as the
// latest pass left them. A test that watches loading or spoils the runner builds its own detector
// instead.
fl::FaceDetector& detector() {
  static fl::FaceDetector shared(1, 0.7f, 0.3f);
  return shared;
}

// imread gives BGR, and an empty Mat when the file can't be read. The conversion is skipped in
// that case, since cvtColor throws on an empty image, and the caller gets the empty Mat to assert
// on.
cv::Mat loadPhoto(const std::string& path, bool rgb) {
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (!image.empty() && rgb) cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
  return image;
}

// Box corners are taken as inclusive pixels, hence the + 1: x1 = 10 and x2 = 19 make a width of
// 10. Two 10 x 10 boxes shifted by 5 in x overlap in 50 of 150 pixels, about 0.33. Disjoint
// rectangles intersect to area 0 and give 0.
double iou(const fl::DetectionBox& d, const cv::Rect& truth) {
  const cv::Rect2f box(d.x1, d.y1, d.x2 - d.x1 + 1, d.y2 - d.y1 + 1);
  const cv::Rect2f face(truth);
  const double inter = (box & face).area();
  return inter / (box.area() + face.area() - inter);
}

TEST(FaceDetector, ConfigurationAsBuilt) {
  const fl::FaceDetector& d = detector();
  EXPECT_EQ(d.forwardType, 0);
  EXPECT_EQ(d.runnerMode, -1);
  EXPECT_EQ(d.threadCount, 1);
  // Exact comparison is right here: the float literals must arrive in the fields unchanged.
  EXPECT_EQ(d.scoreThreshold, 0.7f);
  EXPECT_EQ(d.iouThreshold, 0.3f);
  EXPECT_EQ(d.meanValues, (std::array<float, 3>{127, 127, 127}));
  EXPECT_EQ(d.normValues, (std::array<float, 3>{128, 128, 128}));
  EXPECT_EQ(d.centerVariance, 0.1f);
  EXPECT_EQ(d.sizeVariance, 0.2f);
  // Width first, unlike the tensor shape {1, 3, 240, 320} used further down, which has the height
  // first.
  EXPECT_EQ(d.inputSize, (std::vector<int32_t>{320, 240}));
  EXPECT_EQ(d.priorCount, 4420);
  EXPECT_EQ(d.priors.size(), 4420u);
  EXPECT_NE(d.runner.session, nullptr);
}

// The detector loads its network once when built and gives it back once when destroyed.
TEST(FaceDetector, LoadsOnceAndTearsDownOnce) {
  fltest::RunnerEvents events;
  {
    // The inner scope ends the detector's life before the last two checks, so its destructor has
    // run when tornDown is read.
    fl::FaceDetector d(1, 0.7f, 0.3f);
    EXPECT_EQ(events.loaded, 1);
    EXPECT_EQ(events.tornDown, 0);
  }
  EXPECT_EQ(events.loaded, 1);
  EXPECT_EQ(events.tornDown, 1);
}

TEST(FaceDetector, EmptyImageChangesNothing) {
  fl::FaceDetector& d = detector();
  std::vector<fl::DetectionBox> boxes;
  // A first pass on a valid image gives the detector a known size to keep. cv::Mat takes rows
  // first, so this is 64 wide and 48 high.
  ASSERT_EQ(fl::detect(d, cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 90, 90)), boxes), 0);
  const fl::DetectionBox stale{1, 2, 3, 4, 0.9f};
  // A recognisable old result, put in after the good pass, shows that the refused call leaves the
  // caller's boxes alone.
  boxes.assign(1, stale);

  testing::internal::CaptureStdout();
  EXPECT_EQ(fl::detect(d, cv::Mat(), boxes), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "image is empty ,please check!\n");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x1, stale.x1);
  EXPECT_EQ(d.imageWidth, 64);
  EXPECT_EQ(d.imageHeight, 48);

  // findFaces treats the same refusal differently: it returns 0 and clears its output, where
  // detect returns -1 and keeps it. A Mat with 0 rows and 10 columns holds no elements, so it
  // counts as empty.
  std::vector<fl::FaceRect> faces{{1, 2, 3, 3, 0.9f}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(fl::findFaces(d, cv::Mat(0, 10, CV_8UC3), faces, 1.2f, 0.0f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "image is empty ,please check!\n");
  EXPECT_TRUE(faces.empty());
}

// Recall at IoU 0.5 on the annotated example photos, in both channel orders; the frame intake
// hands the detector RGB for a BGRA host, so that is the order that must hold.
TEST(FaceDetector, FindsTheAnnotatedDlibFaces) {
  fl::FaceDetector& d = detector();
  const std::string dir = FL_DLIB_FACES_DIR;
  for (bool rgb : {true, false}) {
    int found = 0, annotated = 0, unmatched = 0;
    for (const char* xml : {"testing.xml", "training.xml"}) {
      const auto images = readDlibFaceBoxes(dir + "/" + xml);
      ASSERT_FALSE(images.empty()) << xml;
      for (const AnnotatedImage& entry : images) {
        const cv::Mat image = loadPhoto(dir + "/" + entry.file, rgb);
        ASSERT_FALSE(image.empty()) << entry.file;
        std::vector<fl::DetectionBox> boxes;
        ASSERT_EQ(fl::detect(d, image, boxes), 0);
        // Lets a detection match one annotated face at most, so a single large box can't raise the
        // recall twice.
        std::vector<bool> used(boxes.size(), false);
        int imageFound = 0, imageAnnotated = 0;
        for (const cv::Rect& face : entry.faces) {
          // Skipped only when both sides are under 37 pixels: 36 x 40 still counts. A detection on
          // a skipped face finds no partner and adds to unmatched.
          if (face.width < 37 && face.height < 37) continue;
          ++imageAnnotated;
          double best = 0.0;
          size_t bestIndex = 0;
          for (size_t k = 0; k < boxes.size(); ++k) {
            // Boxes already taken score 0 and can't win. With no usable box best stays 0, so the
            // 0.5 test below fails and bestIndex is never used on an empty list.
            const double overlap = used[k] ? 0.0 : iou(boxes[k], face);
            if (overlap > best) best = overlap, bestIndex = k;
          }
          if (best >= 0.5) used[bestIndex] = true, ++imageFound;
        }
        for (bool u : used) unmatched += u ? 0 : 1;
        std::printf("%s %s: recall %d/%d, %zu boxes\n", rgb ? "RGB" : "BGR", entry.file.c_str(), imageFound,
                    imageAnnotated, boxes.size());
        found += imageFound;
        annotated += imageAnnotated;
      }
    }
    const double recall = annotated ? double(found) / annotated : 0.0;
    std::printf("%s overall recall %d/%d = %.3f, %d boxes without an annotated face\n", rgb ? "RGB" : "BGR", found,
                annotated, recall, unmatched);
    // The two channel orders need separate keys, as a repeated key would replace the earlier value
    // in the test report.
    RecordProperty(rgb ? "recall_rgb" : "recall_bgr", std::to_string(recall));
    // Guards against a recall computed from hardly any faces. Being an ASSERT, it ends the whole
    // test, so a failure in the RGB round leaves BGR unmeasured.
    ASSERT_GT(annotated, 30);
    EXPECT_GE(recall, 0.9) << (rgb ? "RGB" : "BGR");
    EXPECT_LE(unmatched, 3) << (rgb ? "RGB" : "BGR");
  }
}

TEST(FaceDetector, FindsNoFaceWithoutPeople) {
  cv::Mat wall(480, 640, CV_8UC3);
  // The texture term runs from 0 to 8, so the first channel stays within 120..128. At the last
  // row, 479, the other two reach 123 and 141, so nothing wraps around in the uchar casts.
  for (int y = 0; y < wall.rows; ++y)
    for (int x = 0; x < wall.cols; ++x)
      wall.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(120 + (x * 7 + y * 13) % 9), uchar(170 - y / 10), uchar(200 - y / 8));
  cv::Mat sky(480, 640, CV_8UC3);
  for (int y = 0; y < sky.rows; ++y) sky.row(y).setTo(cv::Scalar(120 - y / 8, 190 - y / 6, 235 - y / 4));
  const struct {
    const char* name;
    cv::Mat image;
  } scenes[] = {{"dogs.jpg", loadPhoto(std::string(FL_DLIB_FACES_DIR) + "/dogs.jpg", true)},
                {"textured wall", wall},
                {"sky gradient", sky},
                {"black frame", cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0))}};
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.name);
    ASSERT_FALSE(scene.image.empty());
    // Starts with a stale rectangle, so an empty list afterwards shows that the call cleared it
    // and not just that nothing was added.
    std::vector<fl::FaceRect> faces{{1, 2, 3, 3, 0.9f}};
    EXPECT_EQ(fl::findFaces(detector(), scene.image, faces, 1.2f, 0.0f), 0);
    // The streamed message is evaluated only when the check fails, so faces[0] isn't touched while
    // the list is empty.
    EXPECT_TRUE(faces.empty()) << faces.size() << " faces, first at " << faces[0].x << "," << faces[0].y;
  }
}

// The pass equals decoding the network's outputs of that frame and blending them, bit for bit;
// the session still holds those outputs after detect returns.
TEST(FaceDetector, PassIsDecodeThenBlendedMergeOfTheFrame) {
  fl::FaceDetector& d = detector();
  cv::Mat image = loadPhoto(std::string(FL_DLIB_FACES_DIR) + "/2008_007676.jpg", true);
  ASSERT_FALSE(image.empty());
  cv::resize(image, image, cv::Size(1280, 720));  // not the network's aspect ratio
  std::vector<fl::DetectionBox> boxes;
  ASSERT_EQ(fl::detect(d, image, boxes), 0);
  EXPECT_EQ(d.imageWidth, 1280);
  EXPECT_EQ(d.imageHeight, 720);

  std::vector<fl::DetectionBox> candidates, blended, seeds;
  // Must come before anything else runs the shared session, because the next run replaces the
  // outputs read here.
  d.decodeBoxes(candidates, d.runner.readOutput("scores"), d.runner.readOutput("boxes"));
  ASSERT_GT(candidates.size(), boxes.size());  // neighbouring priors found the same faces
  // Each merge gets its own list, so both start from the same candidates whatever the first one
  // does to its argument.
  std::vector<fl::DetectionBox> copy = candidates;
  d.mergeBoxes(candidates, blended, fl::blending);
  d.mergeBoxes(copy, seeds, fl::hard);
  // Equal counts are required before the loop, which indexes all three lists with the same k.
  ASSERT_EQ(boxes.size(), blended.size());
  ASSERT_EQ(seeds.size(), blended.size());
  // Keeps the test from passing emptily: if blending changed no x1 and no score against the hard
  // merge, the comparison couldn't tell the two modes apart.
  bool blendingMoved = false;
  for (size_t k = 0; k < boxes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(boxes[k].x1, blended[k].x1);
    EXPECT_EQ(boxes[k].y1, blended[k].y1);
    EXPECT_EQ(boxes[k].x2, blended[k].x2);
    EXPECT_EQ(boxes[k].y2, blended[k].y2);
    EXPECT_EQ(boxes[k].score, blended[k].score);
    blendingMoved = blendingMoved || boxes[k].x1 != seeds[k].x1 || boxes[k].score != seeds[k].score;
  }
  EXPECT_TRUE(blendingMoved) << "hard and blended boxes coincide; the photo shows nothing here";
}

// An ASSERT here leaves only this helper, not the calling test, but it stops the loop from
// indexing past a shorter list. Coordinates and scores must be exactly equal.
void expectSameBoxes(const std::vector<fl::DetectionBox>& actual, const std::vector<fl::DetectionBox>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(actual[k].x1, expected[k].x1);
    EXPECT_EQ(actual[k].y1, expected[k].y1);
    EXPECT_EQ(actual[k].x2, expected[k].x2);
    EXPECT_EQ(actual[k].y2, expected[k].y2);
    EXPECT_EQ(actual[k].score, expected[k].score);
  }
}

// The network sees the frame stretched to 320 x 240 bilinearly and normalised as (v - 127) / 128,
// channel-first: feeding that by hand gives the pass's boxes bit for bit.
TEST(FaceDetector, NetworkInputIsTheBilinearStretchNormalisedChannelFirst) {
  fl::FaceDetector& d = detector();
  cv::Mat image = loadPhoto(std::string(FL_DLIB_FACES_DIR) + "/2008_002506.jpg", true);
  ASSERT_FALSE(image.empty());
  const cv::Mat frame = image(cv::Rect(13, 7, 451, 361));  // a view, not the network's aspect ratio
  std::vector<fl::DetectionBox> boxes;
  ASSERT_EQ(fl::detect(d, frame, boxes), 0);
  // Two empty lists would also compare equal, so at least one face is needed for the check to mean
  // something.
  ASSERT_FALSE(boxes.empty());

  cv::Mat stretched;
  cv::resize(frame, stretched, cv::Size(320, 240), 0.0, 0.0, cv::INTER_LINEAR);
  // Byte 127 becomes 0, 255 becomes 1 and 0 becomes about -0.992.
  fl::setInput(d.runner, "input", stretched, {127.0f, 127.0f, 127.0f}, {128.0f, 128.0f, 128.0f}, {1, 3, 240, 320},
                    fl::CAFFE);
  ASSERT_EQ(d.runner.run(), fl::NO_ERROR);
  std::vector<fl::DetectionBox> candidates, expected;
  d.decodeBoxes(candidates, d.runner.readOutput("scores"), d.runner.readOutput("boxes"));
  d.mergeBoxes(candidates, expected, fl::blending);
  expectSameBoxes(boxes, expected);
  // The same bytes handed over prepared, with the frame they came from, give the same boxes.
  std::vector<fl::DetectionBox> prepared;
  // Takes a bare pointer, so the pixels must lie without gaps; stretched was allocated by resize
  // and is continuous, unlike the frame view. The size passed is the frame's, not 320 x 240,
  // because the boxes are expected in frame pixels.
  ASSERT_EQ(d.detectPrepared(stretched.data, frame.cols, frame.rows, prepared), 0);
  expectSameBoxes(prepared, boxes);
}

TEST(FaceDetector, FindFacesSquaresEachMergedBoxInOrder) {
  fl::FaceDetector& d = detector();
  const cv::Mat image = loadPhoto(std::string(FL_DLIB_FACES_DIR) + "/2008_002506.jpg", true);
  ASSERT_FALSE(image.empty());
  std::vector<fl::DetectionBox> boxes;
  ASSERT_EQ(fl::detect(d, image, boxes), 0);
  ASSERT_EQ(boxes.size(), 3u);

  for (float shift : {0.0f, 0.1f}) {
    // Five old entries against three boxes: the size check below would catch both appending and
    // overwriting without shrinking.
    std::vector<fl::FaceRect> faces(5, fl::FaceRect{9, 9, 9, 9, 0.1f});
    ASSERT_EQ(fl::findFaces(d, image, faces, 1.2f, shift), 0);
    ASSERT_EQ(faces.size(), boxes.size());
    for (size_t k = 0; k < faces.size(); ++k) {
      fl::FaceRect expected{};
      // A box that gave no square would break the pairing of faces[k] with boxes[k], so each must
      // yield one.
      ASSERT_TRUE(fl::faceSquare(boxes[k], 1.2f, shift, expected));
      EXPECT_EQ(faces[k].x, expected.x);
      EXPECT_EQ(faces[k].y, expected.y);
      EXPECT_EQ(faces[k].width, expected.width);
      EXPECT_EQ(faces[k].height, faces[k].width);
      EXPECT_EQ(faces[k].score, boxes[k].score);
      // Each square holds its face: the box centre lies inside it.
      const float cx = 0.5f * (boxes[k].x1 + boxes[k].x2), cy = 0.5f * (boxes[k].y1 + boxes[k].y2);
      EXPECT_GT(cx, faces[k].x);
      EXPECT_LT(cx, faces[k].x + faces[k].width);
      EXPECT_GT(cy, faces[k].y);
      EXPECT_LT(cy, faces[k].y + faces[k].height);
    }
  }
  // No rectangle of an earlier call survives, also when the image is empty.
  std::vector<fl::FaceRect> faces;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fl::findFaces(d, cv::Mat(), faces, 1.2f, 0.0f), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(faces.empty());
}

TEST(FaceDetector, NetworkThatFailedToLoadFindsNothing) {
  // Has its own detector because its session is destroyed below; the shared one would stay broken
  // for the other tests.
  fl::FaceDetector broken(1, 0.7f, 0.3f);
  const unsigned char junk[64] = {1, 2, 3, 4};
  // Loading over a working network drops it: the null session checked next shows that the old one
  // isn't kept when the new bytes are unusable.
  broken.runner.load(junk, sizeof junk, 0, 1, -1);
  ASSERT_EQ(broken.runner.session, nullptr);
  const cv::Mat image = loadPhoto(std::string(FL_DLIB_FACES_DIR) + "/2008_002506.jpg", true);
  ASSERT_FALSE(image.empty());
  std::vector<fl::DetectionBox> boxes{{1, 2, 3, 4, 0.9f}};
  // The return value is 0 here too, so it doesn't tell a missing network from a photo without
  // faces. Only the emptied list shows that nothing was found.
  EXPECT_EQ(fl::detect(broken, image, boxes), 0);
  EXPECT_TRUE(boxes.empty());
  std::vector<fl::FaceRect> faces{{1, 2, 3, 3, 0.9f}};
  EXPECT_EQ(fl::findFaces(broken, image, faces, 1.2f, 0.0f), 0);
  EXPECT_TRUE(faces.empty());
}

}  // namespace
