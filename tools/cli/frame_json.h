// The JSON object of one frame, the same for a per-frame file and a JSON line. The layout is
// documented in README.md, section "CLI output"; keep the two together.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "frame_result.h"

namespace flcli {

// Numbers are stored as float, the libraries' own type, so that each prints as the shortest text
// that reads back as exactly the library's value; keys keep the documented order.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

struct FrameOrigin {
  std::string source;  // the input as named on the command line, or "camera:N"
  long frame = 0;      // frame number within the input (0 for a photo)
  int64_t timestampUs = 0;
};

Json frameJson(const FrameOrigin& origin, const FrameResult& result);

// One line of text: no newline inside, any byte of a file name that is not UTF-8 replaced by
// U+FFFD so that the text stays valid JSON.
std::string jsonText(const Json& value);

}  // namespace flcli
