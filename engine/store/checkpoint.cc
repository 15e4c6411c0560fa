/*
 * Collects adjoining checkpoints into blocks and converts the blocks to and from bytes. Since push
 * makes each checkpoint continue the last, serialize stores the first start once and then only
 * lengths, and deserialize rebuilds the ranges as running sums. Decoding checks counts and ranges
 * before it relies on them.
 */
#include "engine/store/checkpoint.h"

#include <fmt/core.h>

#include <limits>

#include "engine/common/assert.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {

std::string Checkpoint::debug() const {
  return fmt::format("(doc=[{}..{}), bytes=[{}..{}))", doc_start, doc_end, byte_start, byte_end);
}

void CheckpointBlock::push(const Checkpoint& checkpoint) {
  // The first checkpoint of a block may start anywhere; only later ones have a predecessor to
  // continue.
  if (!checkpoints.empty()) {
    LUMIDEX_ASSERT(checkpoint.follows(checkpoints.back()), "assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  checkpoints.push_back(checkpoint);
}

// Adjoining ranges leave no gaps, so the first start and the last end describe the whole block.
Checkpoint CheckpointBlock::covering() const {
  return {checkpoints.front().doc_start, checkpoints.back().doc_end, checkpoints.front().byte_start,
          checkpoints.back().byte_end};
}

// Docs [0..3) and [3..5) with bytes [0..100) and [100..150) are written as 2, 0, 0, 3, 100, 2, 50.
void CheckpointBlock::serialize(std::vector<uint8_t>& out) const {
  VInt::serialize_into_vec(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  VInt::serialize_into_vec(checkpoints.front().doc_start, out);
  VInt::serialize_into_vec(checkpoints.front().byte_start, out);
  for (const Checkpoint& checkpoint : checkpoints) {
    VInt::serialize_into_vec(checkpoint.doc_end - checkpoint.doc_start, out);
    VInt::serialize_into_vec(checkpoint.byte_end - checkpoint.byte_start, out);
  }
}

// After an error `checkpoints` may hold the entries decoded so far, so callers must not use it
// then.
IoResult<void> CheckpointBlock::deserialize(std::span<const uint8_t>& in) {
  checkpoints.clear();
  uint64_t count = LUMIDEX_TRY(VInt::deserialize(in));
  if (count == 0) return {};
  auto corrupt = [](const char* what) { return std::unexpected(IoError::invalid_data(what)); };
  // Each checkpoint takes at least two bytes: a larger count is a lie and must
  // not reserve memory.
  if (count > in.size() / 2) return corrupt("checkpoint block announces more checkpoints than it holds");
  uint64_t doc = LUMIDEX_TRY(VInt::deserialize(in));
  uint64_t byte = LUMIDEX_TRY(VInt::deserialize(in));
  constexpr uint64_t MAX_DOC = std::numeric_limits<DocId>::max();
  if (doc > MAX_DOC) return corrupt("checkpoint document number out of range");
  checkpoints.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t num_docs = LUMIDEX_TRY(VInt::deserialize(in));
    uint64_t num_bytes = LUMIDEX_TRY(VInt::deserialize(in));
    // Comparing with the room left avoids a sum that could wrap. It also keeps `doc` within
    // MAX_DOC, so the narrowing casts below lose nothing.
    if (num_docs > MAX_DOC - doc) return corrupt("checkpoint document range out of range");
    if (num_bytes > std::numeric_limits<uint64_t>::max() - byte) return corrupt("checkpoint byte range out of range");
    checkpoints.push_back({static_cast<DocId>(doc), static_cast<DocId>(doc + num_docs), byte, byte + num_bytes});
    doc += num_docs;
    byte += num_bytes;
  }
  return {};
}

}  // namespace lumidex
