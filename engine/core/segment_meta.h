// SegmentMeta: what the index knows about one segment, and its file names.
//
// A SegmentMeta is a tracked handle (inventory.h) on an InnerSegmentMeta;
// copies share it, and the segment's files survive garbage collection as long
// as some copy is alive. File names: the 32-digit segment id plus a suffix:
//
//   Postings ".idx"   Positions ".pos"   FastFields ".fast"   FieldNorms ".fieldnorm"
//   Terms ".term"     Store ".store"     TempStore ".store.temp"
//   Delete "." + delete opstamp (0 without deletes) + ".del"
//   TermNgrams ".ngram" (a side index of the terms' trigrams; segments
//   written before it existed lack it and are searched without it)
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/core/inventory.h"
#include "engine/core/segment_id.h"

namespace lumidex {

using Opstamp = uint64_t;

enum class SegmentFileKind : uint8_t {
  Postings,
  Positions,
  FastFields,
  FieldNorms,
  Terms,
  Store,
  TempStore,
  Delete,
  TermNgrams
};

inline constexpr SegmentFileKind ALL_SEGMENT_FILE_KINDS[] = {
    SegmentFileKind::Postings,   SegmentFileKind::Positions, SegmentFileKind::FastFields,
    SegmentFileKind::FieldNorms, SegmentFileKind::Terms,     SegmentFileKind::Store,
    SegmentFileKind::TempStore,  SegmentFileKind::Delete,    SegmentFileKind::TermNgrams};

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;
  bool operator==(const DeleteMeta&) const = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  // True while the store still lives in its temporary file; never serialised.
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store = std::make_shared<std::atomic<bool>>(false);
};

using SegmentMetaInventory = Inventory<InnerSegmentMeta>;

class SegmentMeta {
 public:
  // A meta tracked in `inventory`.
  static SegmentMeta create(SegmentMetaInventory& inventory, SegmentId id, uint32_t max_doc,
                            std::optional<DeleteMeta> deletes = std::nullopt);
  explicit SegmentMeta(TrackedObject<InnerSegmentMeta> tracked) : tracked_(std::move(tracked)) {}

  const SegmentId& id() const { return tracked_->segment_id; }
  uint32_t max_doc() const { return tracked_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return tracked_->deletes; }
  uint32_t num_deleted_docs() const { return tracked_->deletes ? tracked_->deletes->num_deleted_docs : 0; }
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  std::optional<Opstamp> delete_opstamp() const {
    return tracked_->deletes ? std::optional<Opstamp>(tracked_->deletes->opstamp) : std::nullopt;
  }

  void track_temp_docstore() const { tracked_->include_temp_doc_store->store(true); }
  void untrack_temp_docstore() const { tracked_->include_temp_doc_store->store(false); }

  std::filesystem::path relative_path(SegmentFileKind kind) const;
  // Paths of every kind but the temporary store, plus that one while it is in use.
  std::unordered_set<std::string> list_files() const;
  // The same names added to `files`.
  void add_files_to(std::unordered_set<std::string>& files) const;

  // A new tracked meta with `max_doc` set. REQUIRES: max_doc() == 0, no deletes.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // A new tracked meta with deletes. REQUIRES: num_deleted_docs <= max_doc().
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;

  // SegmentMeta { segment_id: Seg("..."), max_doc: 3, deletes: None }
  std::string debug() const;
  const TrackedObject<InnerSegmentMeta>& tracked() const { return tracked_; }

 private:
  TrackedObject<InnerSegmentMeta> tracked_;
};

}  // namespace lumidex
