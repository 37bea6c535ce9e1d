#include "overlay_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

namespace flcli {

namespace {

// In the order of kGroupNames, BGR.
const cv::Scalar kGroupColours[kGroupCount] = {
    {255, 255, 0}, {0, 165, 255}, {0, 165, 255}, {255, 0, 255}, {255, 0, 255},
    {255, 128, 0}, {255, 128, 0}, {0, 255, 255}, {0, 0, 255},
};

// Float coordinates -> drawing coordinates with OpenCV's fixed-point shift; nothing non-finite or
// far off the image reaches the integer conversion.
bool drawable(const cv::Point2f& p, const cv::Mat& image) {
  const float limit = 4.0f * static_cast<float>(std::max(image.cols, image.rows)) + 1000.0f;
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < limit && std::fabs(p.y) < limit;
}

constexpr int kShift = 4;
cv::Point fixedPoint(const cv::Point2f& p) {
  return {static_cast<int>(std::lround(p.x * (1 << kShift))), static_cast<int>(std::lround(p.y * (1 << kShift)))};
}

void line(cv::Mat& image, cv::Point2f a, cv::Point2f b, const cv::Scalar& colour, int thickness) {
  if (drawable(a, image) && drawable(b, image)) cv::line(image, fixedPoint(a), fixedPoint(b), colour, thickness, cv::LINE_AA, kShift);
}

// Where to draw each point: frame pixels as reported, or, for the normalised form, fitted into the
// face square (the face-size distance in pixels is not part of that record).
std::vector<cv::Point2f> drawingPositions(const FaceResult& face, bool normalized) {
  std::vector<cv::Point2f> positions;
  for (const Point3& p : face.points) positions.emplace_back(p[0], p[1]);
  if (!normalized || positions.empty()) return positions;
  cv::Point2f low(INFINITY, INFINITY), high(-INFINITY, -INFINITY);
  for (const cv::Point2f& p : positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  const float extent = std::max(high.x - low.x, high.y - low.y);
  const float side = static_cast<float>(face.rect[2]);
  const float scale = extent > 0 ? 0.8f * side / extent : 0.0f;
  const cv::Point2f centre((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f);
  const cv::Point2f squareCentre(face.rect[0] + side * 0.5f, face.rect[1] + side * 0.5f);
  for (cv::Point2f& p : positions) p = (p - centre) * scale + squareCentre;
  return positions;
}

// The canonical face's axes (10 cm) through the pose and the camera: a pinhole over the whole
// frame, y up and z towards the viewer in camera space, screen origin top-left.
void drawPoseAxes(cv::Mat& image, const FacePose& pose, float verticalFovDegrees, int thickness) {
  const double halfHeight = std::tan(verticalFovDegrees * M_PI / 360.0);  // at the near plane, near = 1
  const double halfWidth = halfHeight * image.cols / image.rows;
  const auto& m = pose.matrix;
  bool inFront = true;
  auto project = [&](double x, double y, double z) {
    const double cx = m[0] * x + m[1] * y + m[2] * z + m[3];
    const double cy = m[4] * x + m[5] * y + m[6] * z + m[7];
    const double cz = m[8] * x + m[9] * y + m[10] * z + m[11];
    if (cz >= -1e-6) inFront = false;
    const double nx = cx / -cz, ny = cy / -cz;
    return cv::Point2f(static_cast<float>((nx / halfWidth + 1.0) * 0.5 * image.cols),
                       static_cast<float>((1.0 - ny / halfHeight) * 0.5 * image.rows));
  };
  const double length = 10.0;
  const cv::Point2f origin = project(0, 0, 0);
  const cv::Point2f ends[3] = {project(length, 0, 0), project(0, length, 0), project(0, 0, length)};
  if (!inFront) return;
  const cv::Scalar colours[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};  // x red, y green, z blue
  for (int k = 0; k < 3; ++k) line(image, origin, ends[k], colours[k], thickness * 2);
}

void drawCrop(cv::Mat& image, const FaceCrop& crop, int thickness) {
  cv::Point2f corners[4];
  cv::RotatedRect(cv::Point2f(crop.centerX, crop.centerY), cv::Size2f(crop.size, crop.size), crop.rotationDegrees)
      .points(corners);
  for (int k = 0; k < 4; ++k) line(image, corners[k], corners[(k + 1) % 4], cv::Scalar(0, 255, 0), thickness);
}

void putLabel(cv::Mat& image, const std::string& text, cv::Point at, int thickness) {
  const double fontScale = std::max(0.4, image.cols / 1600.0);
  at.y = std::max(at.y, static_cast<int>(20 * fontScale / 0.4));
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 255, 0), thickness, cv::LINE_AA);
}

}  // namespace

void drawOverlay(cv::Mat& image, const FrameResult& result, float verticalFovDegrees) {
  const int thickness = std::max(1, std::max(image.cols, image.rows) / 600);
  const double fontScale = std::max(0.4, image.cols / 1600.0);
  const cv::Point corner(8, static_cast<int>(24 * fontScale / 0.5));
  if (result.failed) {
    putLabel(image, "library call failed", corner, thickness);
    return;
  }
  if (result.faces.empty()) {
    putLabel(image, "no face", corner, thickness);
    return;
  }
  for (const FaceResult& face : result.faces) {
    char text[96];
    if (face.hasId) {
      // The id alone: in a group photo longer labels run into each other (the score is in the JSON).
      std::snprintf(text, sizeof text, "id %llu", static_cast<unsigned long long>(face.id));
    } else {
      std::snprintf(text, sizeof text, "score %.3f%s", static_cast<double>(face.score),
                    result.normalized ? " (normalised points fitted to the face square)" : "");
    }
    float faceSize = 0;
    if (face.hasRect) {
      cv::rectangle(image, cv::Rect(face.rect[0], face.rect[1], face.rect[2], face.rect[3]), cv::Scalar(0, 255, 0),
                    thickness);
      faceSize = static_cast<float>(face.rect[2]);
    }
    if (face.hasCrop) {
      drawCrop(image, face.crop, thickness);
      faceSize = face.crop.size / 1.5f;
      const cv::Point2f top(face.crop.centerX - face.crop.size * 0.5f, face.crop.centerY - face.crop.size * 0.5f - 6);
      putLabel(image, text, drawable(top, image) ? cv::Point(top) : corner, thickness);
    } else {
      putLabel(image, text, corner, thickness);
    }

    const std::vector<cv::Point2f> positions = drawingPositions(face, result.normalized);
    // In sixteenths of a pixel: a face of 40 pixels in a group photo keeps its points apart.
    const int radius = std::max((1 << kShift) / 3, static_cast<int>(faceSize / 150 * (1 << kShift)));
    for (const cv::Point2f& p : positions) {
      if (drawable(p, image)) cv::circle(image, fixedPoint(p), radius, cv::Scalar(255, 255, 255), -1, cv::LINE_AA, kShift);
    }
    for (int g = 0; g < kGroupCount; ++g) {
      for (const int index : face.groupIndices[static_cast<size_t>(g)]) {
        if (index < 0 || static_cast<size_t>(index) >= positions.size()) continue;
        const cv::Point2f& p = positions[static_cast<size_t>(index)];
        if (drawable(p, image)) cv::circle(image, fixedPoint(p), radius * 2, kGroupColours[g], -1, cv::LINE_AA, kShift);
      }
    }
    if (face.hasPose) drawPoseAxes(image, face.pose, verticalFovDegrees, thickness);
  }
}

}  // namespace flcli
