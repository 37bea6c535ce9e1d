// Points divided by a face-size distance, so that the distance becomes 1.
#pragma once

#include <cstdint>

#include "point3.h"

namespace fl {

// The distance runs from the centroid of points 400, 377, 378 (chin) to the centre of the midpoints
// of 338/297 and 109/67 (forehead). A distance of 0 gives IEEE infinities or NaNs. count must cover
// point 400; shorter arrays are left alone.
void normalizeByFaceScale(Point3* points, int32_t count);

// The distance itself, as normalizeByFaceScale uses it.
float faceScaleDistance(const Point3* points);

}  // namespace fl
