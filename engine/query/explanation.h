// Explanation: why a document got its score.
#pragma once

#include <string>

#include "engine/query/score.h"

namespace lumidex {

struct Explanation {
  std::string description;
  Score value = 0;
  bool operator==(const Explanation&) const = default;
};

}  // namespace lumidex
