#include "head_angles.h"

#include <cmath>

namespace fl {

HeadAngles headAngles(const double r[3][3]) {
  // With R = Rz(c) Ry(b) Rx(a): R[2][0] = -sin b, R[2][1] = cos b sin a, R[2][2] = cos b cos a,
  // R[1][0] = sin c cos b, R[0][0] = cos c cos b.
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  const double cosYaw = std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]);
  HeadAngles angles;
  angles.yawDegrees = std::atan2(-r[2][0], cosYaw) * kDegrees;
  if (cosYaw > 1e-9) {
    angles.pitchDegrees = -std::atan2(r[2][1], r[2][2]) * kDegrees;
    angles.rollDegrees = std::atan2(r[1][0], r[0][0]) * kDegrees;
  } else {
    // Face turned fully sideways: pitch and roll turn about the same axis; all of it goes to roll.
    angles.pitchDegrees = 0.0;
    angles.rollDegrees = std::atan2(-r[0][1], r[1][1]) * kDegrees;
  }
  return angles;
}

}  // namespace fl
