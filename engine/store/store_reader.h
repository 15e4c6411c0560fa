// StoreReader: random access to the stored documents of one segment.
//
// The .store file (its file footer already removed by the directory):
//
//   data area      compressed blocks, back to back; an uncompressed block is,
//                  per document in doc order, VInt length + serialised document
//   skip index     skip_index.h
//   store footer   doc_store_footer.h (24 bytes)
//
// Decompressed blocks are kept in a least-recently-used cache of 100 blocks,
// keyed by their byte start. The cache lock is held only around lookup and
// insertion, so two threads may decompress the same block at once.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/common/owned_bytes.h"
#include "engine/common/try.h"
#include "engine/schema/document.h"
#include "engine/schema/schema.h"
#include "engine/store/checkpoint.h"
#include "engine/store/compressor.h"
#include "engine/store/skip_index.h"

namespace lumidex {

struct CacheStats {
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;
  bool operator==(const CacheStats&) const = default;
};

class StoreReader {
 public:
  static constexpr size_t DOCSTORE_CACHE_CAPACITY = 100;

  // `store_file` is the .store file without its file footer.
  static Result<StoreReader> open(const FileSlice& store_file, size_t cache_capacity = DOCSTORE_CACHE_CAPACITY);

  // The serialised bytes of document `doc`.
  Result<OwnedBytes> get_document_bytes(DocId doc) const;

  // Document `doc`, decoded from its binary form.
  Result<Document> get(DocId doc) const;
  // The same, checked against the segment's schema: a field id outside it or
  // a value of another type than its field's is data corruption, so that the
  // document can be turned into a named document safely.
  Result<Document> get(DocId doc, const Schema& schema) const;

  // Visits the serialised bytes of every document for which `is_alive` is true
  // (every document when it is empty), in doc order. Stops at the first error.
  Result<void> for_each_raw(const std::function<bool(DocId)>& is_alive,
                            const std::function<void(DocId, const OwnedBytes&)>& visit) const;

  // The decompressed block that starts at checkpoint.byte_start, through the cache.
  Result<OwnedBytes> read_block(const Checkpoint& checkpoint) const;

  Compressor compressor() const { return compressor_; }
  const FileSlice& data() const { return data_; }
  const SkipIndex& skip_index() const { return skip_index_; }
  // The bottom layer's checkpoints (one per block).
  Result<std::vector<Checkpoint>> block_checkpoints() const;
  // Number of stored documents (the end of the last block).
  Result<DocId> num_docs() const;
  CacheStats cache_stats() const;

 private:
  // The least-recently-used block cache.
  struct BlockCache {
    explicit BlockCache(size_t capacity) : capacity(capacity) {}
    size_t capacity;
    std::mutex mutex;                                  // guards `order` and `entries`
    std::list<std::pair<uint64_t, OwnedBytes>> order;  // most recently used first
    std::unordered_map<uint64_t, std::list<std::pair<uint64_t, OwnedBytes>>::iterator> entries;
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
    std::optional<OwnedBytes> lookup(uint64_t key);
    void insert(uint64_t key, OwnedBytes block);
  };

  StoreReader(Compressor compressor, FileSlice data, SkipIndex skip_index, size_t cache_capacity);

  Compressor compressor_;
  FileSlice data_;
  SkipIndex skip_index_;
  std::unique_ptr<BlockCache> cache_;
};

}  // namespace lumidex
