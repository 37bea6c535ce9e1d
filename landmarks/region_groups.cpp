/*
 * Copies a face's points into nine separate region arrays, each in the order of its own index
 * table. The tables overlap, so one point can land in several groups: 70 starts both the left brow
 * and the left eye area.
 */
#include <cstring>

#include "face_landmarker.h"

namespace fl {

namespace {

// memcpy rather than float assignment: every bit pattern, signalling NaNs included, arrives unchanged.
template <size_t N>
void gather(const Point3* points, const std::array<int32_t, N>& table, Point3* group) {
  for (size_t k = 0; k < N; ++k) std::memcpy(&group[k], &points[table[k]], sizeof(Point3));
}

}  // namespace

void FaceLandmarker::gatherRegions(const Point3* points, Point3* contour, Point3* leftBrow,
                                   Point3* rightBrow, Point3* leftEye, Point3* rightEye,
                                   Point3* leftEyeArea, Point3* rightEyeArea, Point3* nose,
                                   Point3* lips) const {
  // The groups share one pointer type, so two swapped arguments would still compile; keep each
  // table beside its own group.
  gather(points, contourIndices, contour);
  gather(points, leftBrowIndices, leftBrow);
  gather(points, rightBrowIndices, rightBrow);
  gather(points, leftEyeIndices, leftEye);
  gather(points, rightEyeIndices, rightEye);
  gather(points, leftEyeAreaIndices, leftEyeArea);
  gather(points, rightEyeAreaIndices, rightEyeArea);
  gather(points, noseIndices, nose);
  gather(points, lipsIndices, lips);
}

}  // namespace fl
