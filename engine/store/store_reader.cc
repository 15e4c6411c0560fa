/*
 * Reads a store from its end inwards: the footer gives the compressor and the data length, and
 * that length splits the rest into the data area and the skip index. A lookup then seeks a
 * checkpoint, fetches its block through the cache and steps over length prefixes to the document.
 * The full scan skips the seek and walks the bottom layer's checkpoints in order, but uses the
 * same block cache. That cache is the only state the const read methods change.
 */
#include "engine/store/store_reader.h"

#include <string>

#include "engine/common/diagnostic.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/schema/document_binary.h"
#include "engine/store/doc_store_footer.h"

namespace lumidex {

// A hit also reorders the list, so even a lookup needs the exclusive lock.
std::optional<OwnedBytes> StoreReader::BlockCache::lookup(uint64_t key) {
  std::lock_guard lock(mutex);
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  // Splicing relinks the node without moving it, so the iterator stored in `entries` stays valid.
  order.splice(order.begin(), order, it->second);
  return it->second->second;
}

void StoreReader::BlockCache::insert(uint64_t key, OwnedBytes block) {
  // With capacity 0 nothing is ever kept, so each read decompresses its block again.
  if (capacity == 0) return;
  std::lock_guard lock(mutex);
  auto it = entries.find(key);
  if (it != entries.end()) {
    // Another thread decompressed the same block meanwhile: the later one wins.
    it->second->second = std::move(block);
    order.splice(order.begin(), order, it->second);
    return;
  }
  order.emplace_front(key, std::move(block));
  entries.emplace(key, order.begin());
  if (order.size() > capacity) {
    // The map entry goes first because its key is read from the list node that pop_back destroys.
    // The new block sits at the front and the capacity is at least 1 here, so it is never the one
    // evicted.
    entries.erase(order.back().first);
    order.pop_back();
  }
}

// The cache lives behind a pointer because its mutex and atomics cannot be moved, while `open`
// returns the reader by value.
StoreReader::StoreReader(Compressor compressor, FileSlice data, SkipIndex skip_index, size_t cache_capacity)
    : compressor_(compressor),
      data_(std::move(data)),
      skip_index_(std::move(skip_index)),
      cache_(std::make_unique<BlockCache>(cache_capacity)) {}

Result<StoreReader> StoreReader::open(const FileSlice& store_file, size_t cache_capacity) {
  size_t len = store_file.len();
  if (len < DocStoreFooter::SIZE_IN_BYTES) {
    return std::unexpected(IoError::unexpected_eof(
        "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" + std::to_string(len) + ")."));
  }
  auto [body, footer_slice] = store_file.split_from_end(DocStoreFooter::SIZE_IN_BYTES);
  OwnedBytes footer_bytes = LUMIDEX_TRY(footer_slice.read_bytes());
  auto cursor = footer_bytes.as_slice();
  DocStoreFooter footer = LUMIDEX_TRY(DocStoreFooter::deserialize(cursor));
  // The length comes from the file, so it must be checked before it is used as a split position.
  if (footer.data_len > body.len()) {
    return std::unexpected(IoError::invalid_data("doc store data length " + std::to_string(footer.data_len) +
                                                 " exceeds the store (" + std::to_string(body.len()) + " bytes)"));
  }
  auto [data, skip_slice] = body.split(footer.data_len);
  OwnedBytes skip_bytes = LUMIDEX_TRY(skip_slice.read_bytes());
  SkipIndex skip_index = LUMIDEX_TRY(SkipIndex::open(std::move(skip_bytes)));
  return StoreReader(footer.compressor, std::move(data), std::move(skip_index), cache_capacity);
}

Result<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (auto cached = cache_->lookup(checkpoint.byte_start)) {
    cache_->hits.fetch_add(1, std::memory_order_relaxed);
    return *std::move(cached);
  }
  // Counted before the range check and the decompression, so failed reads are misses too, and hits
  // plus misses equals the number of calls.
  cache_->misses.fetch_add(1, std::memory_order_relaxed);
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return std::unexpected(IoError::invalid_data("doc store block lies outside the data area"));
  }
  OwnedBytes compressed = LUMIDEX_TRY(data_.read_bytes_slice({checkpoint.byte_start, checkpoint.byte_end}));
  OwnedBytes block = LUMIDEX_TRY(decompress_block(compressor_, compressed));
  cache_->insert(checkpoint.byte_start, block);
  return block;
}

Result<OwnedBytes> StoreReader::get_document_bytes(DocId doc) const {
  std::optional<Checkpoint> checkpoint = LUMIDEX_TRY(skip_index_.seek(doc));
  // A checkpoint starting after `doc` must be refused here: the skip loop below would not run, and
  // the block's first document would be returned under the wrong number.
  if (!checkpoint || doc < checkpoint->doc_start) {
    return std::unexpected(LumidexError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc)));
  }
  OwnedBytes block = LUMIDEX_TRY(read_block(*checkpoint));
  auto cursor = block.as_slice();
  // Blocks hold no offsets, so earlier documents are stepped over one by one. For a block of
  // documents 5 to 7, reading 7 skips two.
  for (DocId skip = checkpoint->doc_start; skip < doc; ++skip) {
    uint64_t len = LUMIDEX_TRY(VInt::deserialize(cursor));
    // A length past the end of the block must stop here, as `subspan` is undefined beyond the
    // span's size.
    if (len > cursor.size()) return std::unexpected(IoError::fill_buffer());
    cursor = cursor.subspan(len);
  }
  uint64_t len = LUMIDEX_TRY(VInt::deserialize(cursor));
  if (len > cursor.size()) return std::unexpected(IoError::fill_buffer());
  // The cursor is always a suffix of the block, so the bytes consumed are the difference in
  // length. With "a", "b", "c" stored as 6 bytes, document 1 leaves 3 after its prefix, giving the
  // slice 3..4.
  size_t start = block.len() - cursor.size();
  return block.slice(start, start + len);
}

Result<Document> StoreReader::get(DocId doc) const {
  OwnedBytes bytes = LUMIDEX_TRY(get_document_bytes(doc));
  auto cursor = bytes.as_slice();
  return LUMIDEX_TRY(BinarySerializable<Document>::deserialize(cursor));
}

namespace {

bool value_fits(Value::Tag value, FieldType::Tag field) {
  switch (value) {
    case Value::Tag::Str:
    case Value::Tag::PreTokStr: return field == FieldType::Tag::Str;
    case Value::Tag::U64: return field == FieldType::Tag::U64;
    case Value::Tag::I64: return field == FieldType::Tag::I64;
    case Value::Tag::F64: return field == FieldType::Tag::F64;
    case Value::Tag::Date: return field == FieldType::Tag::Date;
    case Value::Tag::Facet: return field == FieldType::Tag::Facet;
    case Value::Tag::Bytes: return field == FieldType::Tag::Bytes;
    case Value::Tag::JsonObject: return field == FieldType::Tag::JsonObject;
  }
  // Reached only by a tag outside the enumerators above.
  return false;
}

}  // namespace

Result<Document> StoreReader::get(DocId doc, const Schema& schema) const {
  Document document = LUMIDEX_TRY(get(doc));
  for (const FieldValue& field_value : document.field_values()) {
    const uint32_t id = field_value.field.field_id();
    // The id must be in range before the schema entry is fetched with it.
    if (id >= schema.num_fields()) {
      return std::unexpected(DataCorruption::comment_only(
          fmt::format("stored document {} names field {}, the schema has {} fields", doc, id, schema.num_fields())));
    }
    const FieldEntry& entry = schema.get_field_entry(field_value.field);
    if (!value_fits(field_value.value.tag(), entry.field_type().tag())) {
      return std::unexpected(DataCorruption::comment_only(
          fmt::format("stored document {} holds a value of another type than field {}", doc, debug_str(entry.name()))));
    }
  }
  return document;
}

Result<std::vector<Checkpoint>> StoreReader::block_checkpoints() const {
  return LUMIDEX_TRY(skip_index_.checkpoints());
}

// Decodes the whole bottom layer on each call, so the cost grows with the number of blocks.
Result<DocId> StoreReader::num_docs() const {
  auto checkpoints = LUMIDEX_TRY(block_checkpoints());
  return checkpoints.empty() ? 0 : checkpoints.back().doc_end;
}

Result<void> StoreReader::for_each_raw(const std::function<bool(DocId)>& is_alive,
                                       const std::function<void(DocId, const OwnedBytes&)>& visit) const {
  auto checkpoints = LUMIDEX_TRY(block_checkpoints());
  DocId end = checkpoints.empty() ? 0 : checkpoints.back().doc_end;
  size_t next_checkpoint = 0;
  OwnedBytes block;
  std::span<const uint8_t> cursor;
  for (DocId doc = 0; doc < end; ++doc) {
    // `next_checkpoint` is one past the block being read, which is why the gap check below looks
    // at the entry before it.
    if (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint].doc_start == doc) {
      auto read = read_block(checkpoints[next_checkpoint]);
      if (!read) {
        IoErrorKind kind =
            read.error().kind() == LumidexError::Kind::IoError ? read.error().io_error().kind : IoErrorKind::Other;
        return std::unexpected(IoError{kind, "error when reading block in doc store"});
      }
      block = *std::move(read);
      cursor = block.as_slice();
      ++next_checkpoint;
    } else if (next_checkpoint == 0 || checkpoints[next_checkpoint - 1].doc_end <= doc) {
      // The checkpoints leave a gap. With ranges 0..2 and 3..4, document 2 starts no block and the
      // previous one has already ended.
      return std::unexpected(DataCorruption::comment_only(
          "the current checkpoint in the doc store iterator is none, this should never happen"));
    }
    uint64_t len = LUMIDEX_TRY(VInt::deserialize(cursor));
    if (len > cursor.size()) return std::unexpected(IoError::fill_buffer());
    // An empty std::function tests false, so without a filter each document is visited.
    if (!is_alive || is_alive(doc)) {
      size_t start = block.len() - cursor.size();
      visit(doc, block.slice(start, start + len));
    }
    // Runs for filtered documents as well, since the next length prefix follows their bytes.
    cursor = cursor.subspan(len);
  }
  return {};
}

// The two counters are loaded separately, so the pair is exact only while no other thread is
// reading.
CacheStats StoreReader::cache_stats() const {
  return {cache_->hits.load(std::memory_order_relaxed), cache_->misses.load(std::memory_order_relaxed)};
}

}  // namespace lumidex
