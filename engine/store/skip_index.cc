/*
 * Builds and searches a layered index from document numbers to byte ranges. The builder's lowest
 * layer holds the inserted checkpoints in blocks of up to 8, and each finished block becomes one
 * checkpoint in the layer above, pointing at the block's bytes. write stores the layers top first,
 * open slices them apart again, and seek walks down from the top.
 */
#include "engine/store/skip_index.h"

#include "engine/common/try.h"
#include "engine/common/vint.h"

namespace lumidex {

// The result pairs the block's documents with its position in this layer's bytes, not with the
// byte ranges it contains. Successive blocks adjoin in both, as push in the layer above demands.
Checkpoint SkipIndexBuilder::LayerBuilder::flush_block() {
  uint64_t before = bytes.size();
  block.serialize(bytes);
  Checkpoint covering = block.covering();
  block.clear();
  return {covering.doc_start, covering.doc_end, before, bytes.size()};
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  Checkpoint carried = checkpoint;
  for (size_t layer = 0;; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    // Taken only after emplace_back, which may move the layers in memory.
    LayerBuilder& builder = layers_[layer];
    builder.block.push(carried);
    if (builder.block.size() < CheckpointBlock::CAPACITY) return;
    // Works like a carry: the 8th insert puts one checkpoint into layer 1, and the 64th fills
    // layer 1 and starts layer 2.
    carried = builder.flush_block();
  }
}

IoResult<void> SkipIndexBuilder::write(Write& out) {
  std::optional<Checkpoint> carried;
  for (LayerBuilder& builder : layers_) {
    // Goes from the bottom up, so each partial block is recorded above before that layer is
    // flushed. A waiting block holds at most 7 checkpoints, so this one still fits.
    if (carried) builder.block.push(*carried);
    carried.reset();
    if (!builder.block.empty()) carried = builder.flush_block();
  }
  // The topmost layer's own checkpoint points nowhere and is dropped.
  std::vector<uint8_t> header;
  VInt::serialize_into_vec(layers_.size(), header);
  uint64_t offset = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    // Ends are cumulative and count from the first layer byte: layers of 10 and 50 bytes give 10
    // and 60.
    offset += it->bytes.size();
    VInt::serialize_into_vec(offset, header);
  }
  LUMIDEX_TRY_VOID(out.write_all(header));
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) LUMIDEX_TRY_VOID(out.write_all(it->bytes));
  return {};
}

IoResult<SkipIndex> SkipIndex::open(OwnedBytes bytes) {
  auto cursor = bytes.as_slice();
  uint64_t num_layers = LUMIDEX_TRY(VInt::deserialize(cursor));
  // Every end offset takes at least one byte.
  if (num_layers > cursor.size()) return std::unexpected(IoError::invalid_data("skip index announces too many layers"));
  std::vector<uint64_t> ends;
  ends.reserve(num_layers);
  for (uint64_t i = 0; i < num_layers; ++i) ends.push_back(LUMIDEX_TRY(VInt::deserialize(cursor)));
  // What the cursor has left is the layer data, to which the ends are relative.
  OwnedBytes layer_bytes = bytes.slice_from(bytes.len() - cursor.size());
  SkipIndex index;
  uint64_t start = 0;
  for (uint64_t end : ends) {
    if (end < start || end > layer_bytes.len()) {
      return std::unexpected(IoError::invalid_data("skip index layer ends outside the skip index"));
    }
    index.layers_.push_back(layer_bytes.slice(start, end));
    start = end;
  }
  return index;
}

IoResult<std::optional<Checkpoint>> SkipIndex::seek(DocId doc) const {
  if (layers_.empty()) return Checkpoint{0, 1, 0, 0};
  // Only byte_start matters here: the search begins at the front of the top layer.
  Checkpoint current{0, 1, 0, layers_.front().len()};
  CheckpointBlock block;
  for (const OwnedBytes& layer : layers_) {
    if (current.byte_start > layer.len()) {
      return std::unexpected(IoError::invalid_data("skip index checkpoint points outside its layer"));
    }
    auto cursor = layer.as_slice().subspan(current.byte_start);
    std::optional<Checkpoint> found;
    while (!found && !cursor.empty()) {
      LUMIDEX_TRY_VOID(block.deserialize(cursor));
      for (const Checkpoint& checkpoint : block.checkpoints) {
        // doc_end is exclusive and the ranges ascend, so the first end above `doc` decides. A
        // `doc` past the last range finds nothing.
        if (checkpoint.doc_end > doc) {
          found = checkpoint;
          break;
        }
      }
    }
    if (!found) return std::optional<Checkpoint>();
    // Its byte_start is an offset into the next layer down, or, from the last layer, the stored
    // byte range returned to the caller.
    current = *found;
  }
  return std::optional<Checkpoint>(current);
}

IoResult<std::vector<Checkpoint>> SkipIndex::checkpoints() const {
  std::vector<Checkpoint> out;
  if (layers_.empty()) return out;
  // The last layer is the lowest one, which holds the checkpoints as they were inserted.
  auto cursor = layers_.back().as_slice();
  CheckpointBlock block;
  while (!cursor.empty()) {
    LUMIDEX_TRY_VOID(block.deserialize(cursor));
    out.insert(out.end(), block.checkpoints.begin(), block.checkpoints.end());
  }
  return out;
}

}  // namespace lumidex
