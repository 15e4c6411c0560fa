// Checkpoints of the document store's skip index.
//
// A Checkpoint maps a document range [doc_start, doc_end) to a byte range
// [byte_start, byte_end). A CheckpointBlock (up to 8 checkpoints of one
// layer, each starting where the previous one ended) is serialised as VInts:
//
//   n                      number of checkpoints (0 is the single byte 0x80)
//   doc_start, byte_start  of the first checkpoint      (only when n > 0)
//   n x (num_docs, num_bytes)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/io_error.h"

namespace lumidex {

struct Checkpoint {
  DocId doc_start = 0;
  DocId doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // Whether this checkpoint starts where `prev` ended, in docs and in bytes.
  bool follows(const Checkpoint& prev) const { return doc_start == prev.doc_end && byte_start == prev.byte_end; }
  bool operator==(const Checkpoint&) const = default;
  std::string debug() const;
};

struct CheckpointBlock {
  static constexpr size_t CAPACITY = 8;
  std::vector<Checkpoint> checkpoints;

  CheckpointBlock() { checkpoints.reserve(2 * CAPACITY); }
  bool empty() const { return checkpoints.empty(); }
  size_t size() const { return checkpoints.size(); }
  void clear() { checkpoints.clear(); }
  // Stops the process with "assertion failed: checkpoint.follows(prev_checkpoint)"
  // when `checkpoint` does not continue the last one.
  void push(const Checkpoint& checkpoint);
  // The range covered by the whole block. REQUIRES: !empty().
  Checkpoint covering() const;

  void serialize(std::vector<uint8_t>& out) const;
  // Replaces the contents with the block at the front of `in` and advances it.
  // Corrupt input (counts beyond the bytes, ranges overflowing) gives InvalidData.
  IoResult<void> deserialize(std::span<const uint8_t>& in);
};

}  // namespace lumidex
