// Document numbers inside one segment, shared by every reader and writer.
#pragma once

#include <cstdint>

namespace lumidex {

// A document's number in its segment, in the order documents reached the
// segment writer (0, 1, 2, ...).
using DocId = uint32_t;

// The document every document set and postings list reports once it is
// exhausted (the largest signed 32-bit value); it also pads the unused slots
// of a doc buffer.
inline constexpr DocId TERMINATED = 2147483647;

}  // namespace lumidex
