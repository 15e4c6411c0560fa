// The layered skip index of the document store: document number -> block.
//
// Layer 0 has one checkpoint per data block (byte ranges in the data area).
// Layer k+1 has one checkpoint per serialised CheckpointBlock of layer k (its
// byte range is where that block lies in layer k's bytes). On disk:
//
//   VInt L                layer count
//   L x VInt              end offset of each layer's bytes, counted from the
//                         first layer byte, topmost layer first
//   layer bytes           topmost layer first, layer 0 last
#pragma once

#include <optional>
#include <vector>

#include "engine/common/io_error.h"
#include "engine/common/owned_bytes.h"
#include "engine/common/writer.h"
#include "engine/store/checkpoint.h"

namespace lumidex {

class SkipIndexBuilder {
 public:
  // Adds the checkpoint of one data block.
  void insert(const Checkpoint& checkpoint);
  // Flushes every layer and writes the whole skip index.
  IoResult<void> write(Write& out);

 private:
  struct LayerBuilder {
    std::vector<uint8_t> bytes;
    CheckpointBlock block;
    // Serialises the current block; returns its checkpoint for the next layer.
    Checkpoint flush_block();
  };
  std::vector<LayerBuilder> layers_;
};

class SkipIndex {
 public:
  SkipIndex() = default;
  // Cuts the layers out of the skip index bytes; InvalidData when the layer
  // table does not fit the bytes.
  static IoResult<SkipIndex> open(OwnedBytes bytes);

  // The checkpoint of the data block holding `doc`, or nothing when the store
  // has no such document. Checkpoints pointing outside their layer give InvalidData.
  IoResult<std::optional<Checkpoint>> seek(DocId doc) const;

  // The bottom layer's checkpoints, in order (one per data block).
  IoResult<std::vector<Checkpoint>> checkpoints() const;

  size_t num_layers() const { return layers_.size(); }
  // Layers, topmost first.
  const std::vector<OwnedBytes>& layers() const { return layers_; }

 private:
  std::vector<OwnedBytes> layers_;
};

}  // namespace lumidex
