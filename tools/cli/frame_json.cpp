/*
 * Builds the JSON object for one frame and turns it into text. frameJson writes the fields of the
 * frame and calls faceJson for each face, which uses pointList for the full point list and for
 * every group. Values a result does not have are written as null and not left out, so readers find
 * the same keys in every object.
 */
#include "frame_json.h"

namespace flcli {

// The order must match the groups array of FaceResult: faceJson pairs names and point lists by
// index alone.
const char* const kGroupNames[kGroupCount] = {"contour",  "leftBrow",    "rightBrow",    "leftEye", "rightEye",
                                              "leftEyeArea", "rightEyeArea", "nose", "lips"};

namespace {

Json pointList(const std::vector<Point3>& points) {
  // Starting as an array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const Point3& p : points) list.push_back(Json::array({p[0], p[1], p[2]}));
  return list;
}

Json faceJson(const FaceResult& face) {
  Json out;
  out["id"] = face.hasId ? Json(face.id) : Json(nullptr);
  out["score"] = face.score;
  out["faceRect"] = face.hasRect ? Json::array({face.rect[0], face.rect[1], face.rect[2], face.rect[3]}) : Json(nullptr);
  if (face.hasCrop) {
    out["crop"] = {{"centerX", face.crop.centerX},
                   {"centerY", face.crop.centerY},
                   {"size", face.crop.size},
                   {"rotationDegrees", face.crop.rotationDegrees}};
  } else {
    out["crop"] = nullptr;
  }
  out["points"] = pointList(face.points);
  Json groups = Json::object();
  for (int g = 0; g < kGroupCount; ++g) groups[kGroupNames[g]] = pointList(face.groups[static_cast<size_t>(g)]);
  out["groups"] = std::move(groups);
  if (face.hasPose) {
    Json matrix = Json::array();
    for (const float m : face.pose.matrix) matrix.push_back(m);
    out["pose"] = {{"matrix", std::move(matrix)},
                   {"yawDegrees", face.pose.yawDegrees},
                   {"pitchDegrees", face.pose.pitchDegrees},
                   {"rollDegrees", face.pose.rollDegrees}};
  } else {
    out["pose"] = nullptr;
  }
  return out;
}

}  // namespace

Json frameJson(const FrameOrigin& origin, const FrameResult& result) {
  Json out;
  out["source"] = origin.source;
  out["frame"] = static_cast<std::int64_t>(origin.frame);
  out["timestampUs"] = origin.timestampUs;
  out["width"] = result.width;
  out["height"] = result.height;
  out["engine"] = result.engine;
  out["call"] = result.call;
  out["coordinates"] = result.coordinates == CoordinateFrame::AsRead ? "image" : "imageTurnedBy180";
  out["form"] = result.normalized ? "normalized" : "pixels";
  out["ok"] = !result.failed;
  out["error"] = result.failed ? Json(result.error) : Json(nullptr);
  out["result"] = result.hasReturnValue ? Json(static_cast<float>(result.returnValue)) : Json(nullptr);
  out["timeMs"] = static_cast<float>(result.callMilliseconds);
  Json faces = Json::array();
  for (const FaceResult& face : result.faces) faces.push_back(faceJson(face));
  out["faces"] = std::move(faces);
  return out;
}

std::string jsonText(const Json& value) {
  // An indent of -1 puts everything on one line, as a file of JSON lines needs. Non-ASCII text
  // stays as it is, and bytes that are not valid UTF-8, possible in a file name, are replaced; the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace flcli
