/*
 * Groups documents into blocks, compresses each block and appends it to the output, noting its
 * document and byte ranges in a skip index. The two store calls fill the current block and
 * write_block empties it, while stack copies the finished blocks of another store and shifts their
 * ranges. Close must come last, because it puts the skip index and footer behind all the block
 * data.
 */
#include "engine/store/store_writer.h"

#include "engine/common/assert.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/schema/document_binary.h"
#include "engine/store/doc_store_footer.h"
#include "engine/store/store_reader.h"

namespace lumidex {

StoreWriter::StoreWriter(WritePtr output, Compressor compressor, size_t block_size)
    : output_(std::move(output)), compressor_(compressor), block_size_(block_size) {
  // The extra quarter leaves room for the document that overruns the threshold: a block size of
  // 16384 reserves 20480 bytes.
  current_block_.reserve(block_size + block_size / 4);
}

Result<void> StoreWriter::store_bytes(std::span<const uint8_t> document) {
  LUMIDEX_ASSERT(!closed_, "assertion failed: the store writer is closed");
  VInt::serialize_into_vec(document.size(), current_block_);
  current_block_.insert(current_block_.end(), document.begin(), document.end());
  ++num_docs_;
  // The comparison is strict, so a block of exactly block_size_ bytes stays open for one more
  // document.
  if (current_block_.size() > block_size_) return write_block();
  return {};
}

Result<void> StoreWriter::store(const Document& document) {
  doc_buffer_.clear();
  LUMIDEX_TRY_VOID(BinarySerializable<Document>::serialize(document, doc_buffer_));
  // The buffer is a member so its capacity is reused; store_bytes does not touch it.
  return store_bytes(doc_buffer_);
}

Result<void> StoreWriter::write_block() {
  LUMIDEX_ASSERT(num_docs_ > 0, "assertion failed: self.doc > 0");
  LUMIDEX_TRY_VOID(compress_block(compressor_, current_block_, compressed_));
  uint64_t start = output_.written_bytes();
  LUMIDEX_TRY_VOID(output_.write_all(compressed_));
  uint64_t end = output_.written_bytes();
  // Both ranges are half-open. If documents 0, 1 and 2 fill the first block, its checkpoint covers
  // documents 0 to 3 and the next block starts at 3.
  skip_index_builder_.insert({first_doc_in_block_, num_docs_, start, end});
  first_doc_in_block_ = num_docs_;
  current_block_.clear();
  return {};
}

Result<void> StoreWriter::stack(const StoreReader& other) {
  LUMIDEX_ASSERT(!closed_, "assertion failed: the store writer is closed");
  LUMIDEX_ASSERT(other.compressor() == compressor_, "assertion failed: stacked stores share one compressor");
  // The pending documents come before those of `other`, so their block has to be written first.
  // The byte offset below is read only afterwards, since this write moves it.
  if (!current_block_.empty()) LUMIDEX_TRY_VOID(write_block());
  uint64_t byte_offset = output_.written_bytes();
  DocId doc_offset = num_docs_;
  auto checkpoints = LUMIDEX_TRY(other.block_checkpoints());
  const FileSlice& data = other.data();
  // A store written by this writer has contiguous blocks; anything else is
  // corrupt and must not reach the skip index builder's invariant.
  Checkpoint prev;
  // All checkpoints are checked before any byte of `other` is copied, so a refused store adds none
  // of its data to the output.
  for (const Checkpoint& checkpoint : checkpoints) {
    if (!checkpoint.follows(prev) || checkpoint.byte_end > data.len()) {
      return std::unexpected(IoError::invalid_data("doc store blocks are not contiguous"));
    }
    prev = checkpoint;
  }
  // Copy in pieces so a large store is never held in memory twice.
  constexpr size_t COPY_CHUNK = 1 << 20;
  for (size_t at = 0; at < data.len(); at += COPY_CHUNK) {
    size_t to = std::min(data.len(), at + COPY_CHUNK);
    OwnedBytes chunk = LUMIDEX_TRY(data.read_bytes_slice({at, to}));
    LUMIDEX_TRY_VOID(output_.write_all(chunk.as_slice()));
  }
  for (const Checkpoint& checkpoint : checkpoints) {
    // With 10 documents in 400 bytes already written, a block of documents 0 to 5 at bytes 0 to
    // 120 is recorded as documents 10 to 15 at bytes 400 to 520.
    skip_index_builder_.insert({checkpoint.doc_start + doc_offset, checkpoint.doc_end + doc_offset,
                                checkpoint.byte_start + byte_offset, checkpoint.byte_end + byte_offset});
  }
  DocId other_docs = prev.doc_end;
  num_docs_ = doc_offset + other_docs;
  // No block is open at this point, so the next stored document begins a new one.
  first_doc_in_block_ = num_docs_;
  return {};
}

Result<void> StoreWriter::close() {
  LUMIDEX_ASSERT(!closed_, "assertion failed: the store writer is closed");
  // Set before the writes, so a close that fails part way cannot be repeated.
  closed_ = true;
  if (!current_block_.empty()) LUMIDEX_TRY_VOID(write_block());
  // Taken after the last block and before the skip index, so the footer records where the block
  // data ends.
  uint64_t data_len = output_.written_bytes();
  LUMIDEX_TRY_VOID(skip_index_builder_.write(output_));
  std::vector<uint8_t> footer;
  DocStoreFooter{data_len, compressor_}.serialize(footer);
  LUMIDEX_TRY_VOID(output_.write_all(footer));
  LUMIDEX_TRY_VOID(output_.terminate());
  return {};
}

}  // namespace lumidex
