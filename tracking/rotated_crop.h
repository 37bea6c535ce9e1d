// The square a landmark pass looks at: where it lies in the frame, how it is sampled and how the
// points found in it go back into the frame.
#pragma once

#include <cstdint>

#include "affine_warp.h"
#include "detection_box.h"
#include "point3.h"

namespace fl {

// Frame coordinates are pixel indices: pixel (i, j) has its centre at (i, j), y down (as OpenCV
// draws and as annotations are given). The network's points are the same in its input's pixels.
struct RotatedCrop {
  float centerX = 0.0f;
  float centerY = 0.0f;
  float size = 0.0f;      // side of the square, frame pixels
  float rotation = 0.0f;  // radians; the crop's x axis turned from the frame's, from +x towards +y
};

// The crop's enlargement over the box around a face's points.
constexpr float kLandmarkCropScale = 1.5f;

// Angle of the line from point 33 to point 263 (the outer eye corners), radians, as RotatedCrop.
float eyeLineAngle(const Point3* points);

// The box around `count` points in axes turned by `rotation`, enlarged by `scale` and made square
// on its longer side. `faceSize` (optional) gets the longer side before enlarging.
RotatedCrop cropAroundPoints(const Point3* points, int32_t count, float rotation, float scale,
                             float* faceSize = nullptr);

// The square around a detector box (continuous extents: its pixels span x1..x2), `scale` times
// its longer side, turned by `rotation`.
RotatedCrop cropAroundBox(const DetectionBox& box, float rotation, float scale);

// Target pixel (u, v) of a side x side network input -> picture pixel indices.
AffineMap cropSamplingMap(const RotatedCrop& crop, int32_t side);

// Points in pixels of a side x side network input (index coordinates, as the network gives them)
// -> frame pixels, in place; z scales with x. A point at input pixel (u, v) lands where the sampling
// map took that pixel from.
void cropPointsToFrame(const RotatedCrop& crop, int32_t side, Point3* points, int32_t count);

// The axis-aligned box around the points, frame pixels, for overlap tests.
DetectionBox boxAroundPoints(const Point3* points, int32_t count);

// Intersection over union of two boxes taken as continuous extents; 0 when either is empty.
float boxOverlap(const DetectionBox& a, const DetectionBox& b);

// Whether two boxes show one face: they overlap by more than `iou`, or the centre of either lies
// inside the other. The second rule catches a fit of a face the wrong way round, which sits
// shifted against the right one by less than half a face but may overlap it by less than `iou`.
bool sameFaceBoxes(const DetectionBox& a, const DetectionBox& b, float iou);

// Whether two boxes lie at one face's place: their centres closer than half the smaller box's longer
// side. Detections of one face in different turns of the frame differ in size and shape more than
// in where they are.
bool samePlace(const DetectionBox& a, const DetectionBox& b);

}  // namespace fl
