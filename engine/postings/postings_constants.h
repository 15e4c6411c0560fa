// Numbers every postings reader and writer agrees on.
#pragma once

#include <cstddef>

#include "engine/common/doc_id.h"

namespace lumidex {

// Documents per bit-packed block, positions per position block, and the size
// of every decode buffer.
inline constexpr size_t POSTINGS_BLOCK_LEN = 128;

}  // namespace lumidex
