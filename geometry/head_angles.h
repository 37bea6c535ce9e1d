// Yaw, pitch and roll of a head rotation, in degrees. Camera axes: x to the image's right, y up,
// z towards the viewer; a face looking into the camera has the identity rotation.
//   R = Rz(roll) * Ry(yaw) * Rx(-pitch)
//   yaw   about the vertical axis, positive when the face turns to its own left (the nose towards
//         the image's right), -90..90
//   pitch about the horizontal axis, positive when the face looks up, -180..180
//   roll  about the viewing axis, positive when the face leans counterclockwise on screen (the top
//         of the head towards the image's left, the head towards its own right shoulder), -180..180
// Roll is the outermost turn, so turning the frame in its plane by an angle changes roll by that
// angle alone; mirroring the frame left-right negates yaw and roll and keeps pitch.
#pragma once

namespace fl {

struct HeadAngles {
  double yawDegrees;
  double pitchDegrees;
  double rollDegrees;
};

// rotation: a proper rotation matrix, row-major.
HeadAngles headAngles(const double rotation[3][3]);

}  // namespace fl
