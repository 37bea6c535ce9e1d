/*
 * Describes a quarter-turned frame by an origin and a 2 x 2 matrix. quarterTurn builds this
 * mapping, turnedSamplingMap joins it with the stretch to the network input, and turnedBoxToFrame
 * carries boxes back through it. Sampling and boxes need the same turn, or the boxes land in the
 * wrong place.
 */
#include "quarter_turn.h"

#include <algorithm>
#include <cmath>

namespace fl {

QuarterTurn quarterTurn(int32_t frameWidth, int32_t frameHeight, int32_t quarters) {
  QuarterTurn turn;
  // The remainder keeps the dividend's sign, so -1 stays -1 at first, then becomes 3.
  turn.quarters = ((quarters % 4) + 4) % 4;
  const double w = frameWidth;
  const double h = frameHeight;
  const bool sideways = turn.quarters % 2 == 1;
  turn.width = sideways ? frameHeight : frameWidth;
  turn.height = sideways ? frameWidth : frameHeight;
  switch (turn.quarters) {
    case 1:  // f = (t.y, h - t.x)
      turn.axes[0] = 0.0, turn.axes[1] = 1.0, turn.axes[2] = -1.0, turn.axes[3] = 0.0;
      turn.origin[0] = 0.0, turn.origin[1] = h;
      break;
    case 2:  // f = (w - t.x, h - t.y)
      turn.axes[0] = -1.0, turn.axes[1] = 0.0, turn.axes[2] = 0.0, turn.axes[3] = -1.0;
      turn.origin[0] = w, turn.origin[1] = h;
      break;
    case 3:  // f = (w - t.y, t.x)
      turn.axes[0] = 0.0, turn.axes[1] = -1.0, turn.axes[2] = 1.0, turn.axes[3] = 0.0;
      turn.origin[0] = w, turn.origin[1] = 0.0;
      break;
    default:
      break;
  }
  // The first column of axes is the turned x axis in the frame: one quarter gives atan2(-1, 0), or
  // -90 degrees.
  turn.faceRotation = static_cast<float>(std::atan2(turn.axes[2], turn.axes[0]));
  return turn;
}

AffineMap turnedSamplingMap(const QuarterTurn& turn, int32_t inputWidth, int32_t inputHeight) {
  const double sx = static_cast<double>(turn.width) / inputWidth;
  const double sy = static_cast<double>(turn.height) / inputHeight;
  // t = ((u + 0.5) sx, (v + 0.5) sy); f = origin + axes t; index = f - 0.5.
  const double* a = turn.axes;
  AffineMap map;
  map.m[0] = a[0] * sx;
  map.m[1] = a[1] * sy;
  // With no turn and 640 pixels sampled to 320, sx is 2 and this is 0.5: target pixel 0 reads
  // midway between frame pixels 0 and 1.
  map.m[2] = turn.origin[0] + a[0] * 0.5 * sx + a[1] * 0.5 * sy - 0.5;
  map.m[3] = a[2] * sx;
  map.m[4] = a[3] * sy;
  map.m[5] = turn.origin[1] + a[2] * 0.5 * sx + a[3] * 0.5 * sy - 0.5;
  return map;
}

DetectionBox turnedBoxToFrame(const QuarterTurn& turn, const DetectionBox& box) {
  const double* a = turn.axes;
  const double x1 = turn.origin[0] + a[0] * box.x1 + a[1] * box.y1;
  const double y1 = turn.origin[1] + a[2] * box.x1 + a[3] * box.y1;
  const double x2 = turn.origin[0] + a[0] * box.x2 + a[1] * box.y2;
  const double y2 = turn.origin[1] + a[2] * box.x2 + a[3] * box.y2;
  DetectionBox out;
  // A turn can swap the corners: for one quarter and a height of 480, x from 10 to 50 becomes y
  // from 470 to 430, hence the sorting.
  out.x1 = static_cast<float>(std::min(x1, x2));
  out.x2 = static_cast<float>(std::max(x1, x2));
  out.y1 = static_cast<float>(std::min(y1, y2));
  out.y2 = static_cast<float>(std::max(y1, y2));
  out.score = box.score;
  return out;
}

}  // namespace fl
