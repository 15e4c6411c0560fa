// StoreWriter: writes the .store file of a segment (layout in store_reader.h).
//
// Documents arrive in doc order (the n-th stored document is doc n). They are
// appended to the current block as VInt length + bytes; the document that
// makes the block longer than the block size threshold closes it, so a block
// is at most one document longer than the threshold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/writer.h"
#include "engine/schema/document.h"
#include "engine/store/checkpoint.h"
#include "engine/store/compressor.h"
#include "engine/store/skip_index.h"

namespace lumidex {

class StoreReader;

class StoreWriter {
 public:
  static constexpr size_t DEFAULT_BLOCK_SIZE = 16384;

  StoreWriter(WritePtr output, Compressor compressor, size_t block_size = DEFAULT_BLOCK_SIZE);

  // Serialises a document (its binary form) and appends it.
  Result<void> store(const Document& document);
  // Appends one already serialised document.
  Result<void> store_bytes(std::span<const uint8_t> document);
  // Appends every document of `other`, copying its compressed blocks as they are.
  // REQUIRES: `other` uses the same compressor.
  Result<void> stack(const StoreReader& other);
  // Writes the last block, the skip index and the store footer, then
  // terminates the output. Nothing may be stored afterwards.
  Result<void> close();

  DocId num_docs() const { return num_docs_; }
  // Bytes held in memory: the reserved room of the current block and of the
  // document buffer (the indexer's flush decision counts them).
  size_t mem_usage() const { return current_block_.capacity() + doc_buffer_.capacity(); }

 private:
  Result<void> write_block();

  CountingWriter output_;
  Compressor compressor_;
  size_t block_size_;
  std::vector<uint8_t> current_block_;
  std::vector<uint8_t> doc_buffer_;
  std::vector<uint8_t> compressed_;
  DocId num_docs_ = 0;
  DocId first_doc_in_block_ = 0;
  SkipIndexBuilder skip_index_builder_;
  bool closed_ = false;
};

}  // namespace lumidex
