// The debug text of a list of segment ids, as the updater and the segment
// manager log them: [Seg("1a2b3c4d"), Seg("5e6f7a8b")]
#pragma once

#include <span>
#include <string>

#include "engine/core/segment_id.h"

namespace lumidex {

inline std::string segment_ids_debug(std::span<const SegmentId> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i].debug();
  }
  return out + "]";
}

}  // namespace lumidex
