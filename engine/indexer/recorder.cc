#include "engine/indexer/recorder.h"

#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {
namespace {

// The list comes from our own arena, so a decoding error means the list was
// written wrong; it is reported rather than trusted.
Result<uint32_t> next_vint(std::span<const uint8_t>& in) {
  uint64_t value = LUMIDEX_TRY(VInt::deserialize(in));
  return static_cast<uint32_t>(value);
}

// Replays a recorded list: each entry starts with its document, and
// `read_rest(doc, in)` consumes the rest of the entry and hands it on.
template <typename ReadRest>
Result<void> replay(const ExpUnrolledLinkedList& stack, const MemoryArena& arena, ReplayBuffers& buffers,
                    ReadRest read_rest) {
  buffers.bytes.clear();
  stack.read_to_end(arena, buffers.bytes);
  std::span<const uint8_t> in(buffers.bytes);
  while (!in.empty()) {
    DocId doc = LUMIDEX_TRY(next_vint(in));
    LUMIDEX_TRY_VOID(read_rest(doc, in));
  }
  return {};
}

}  // namespace

Result<void> NothingRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer,
                                        ReplayBuffers& buffers) const {
  return replay(stack, arena, buffers, [&](DocId doc, std::span<const uint8_t>&) -> Result<void> {
    serializer.write_doc(doc, 0, {});
    return {};
  });
}

Result<void> TermFrequencyRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer,
                                              ReplayBuffers& buffers) const {
  return replay(stack, arena, buffers, [&](DocId doc, std::span<const uint8_t>& in) -> Result<void> {
    uint32_t term_freq = in.empty() ? current_tf : LUMIDEX_TRY(next_vint(in));
    serializer.write_doc(doc, term_freq, {});
    return {};
  });
}

Result<void> TfAndPositionRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer,
                                              ReplayBuffers& buffers) const {
  return replay(stack, arena, buffers, [&](DocId doc, std::span<const uint8_t>& in) -> Result<void> {
    buffers.deltas.clear();
    // Stored values are position + 1; starting `previous` at 1 makes the
    // first delta the first position itself.
    uint32_t previous = 1;
    while (!in.empty()) {
      uint32_t stored = LUMIDEX_TRY(next_vint(in));
      if (stored == 0) break;
      buffers.deltas.push_back(stored - previous);
      previous = stored;
    }
    serializer.write_doc(doc, static_cast<uint32_t>(buffers.deltas.size()), buffers.deltas);
    return {};
  });
}

}  // namespace lumidex
