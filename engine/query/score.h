// Score: the relevance of a hit, a 32-bit float.
#pragma once

namespace lumidex {

using Score = float;

}  // namespace lumidex
