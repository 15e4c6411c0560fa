// Numbers every postings reader and writer agrees on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumidex {

using DocId = uint32_t;

// Documents per bit-packed block, positions per position block, and the size
// of every decode buffer.
inline constexpr size_t POSTINGS_BLOCK_LEN = 128;

// The document a document set reports once it is exhausted; it also pads the
// unused slots of a doc buffer.
inline constexpr DocId TERMINATED = 2147483647;

}  // namespace lumidex
