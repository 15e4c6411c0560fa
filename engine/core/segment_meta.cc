/*
 * Creates tracked segment metas and derives file names from them. The with_ methods leave the
 * original alone: they copy the inner value, change the copy and track it as a new object in the
 * same inventory. The temporary-store flag is the exception to this, being switched in place, so
 * each derived meta needs a flag of its own.
 */
#include "engine/core/segment_meta.h"

#include <fmt/core.h>

#include "engine/common/assert.h"
#include "engine/common/diagnostic.h"

namespace lumidex {

SegmentMeta SegmentMeta::create(SegmentMetaInventory& inventory, SegmentId id, uint32_t max_doc,
                                std::optional<DeleteMeta> deletes) {
  // The flag is left to its default, so a new meta starts with the temporary store not listed.
  return SegmentMeta(inventory.track(InnerSegmentMeta{id, max_doc, deletes}));
}

namespace {

// The name's end for every kind but the deleted-documents file, whose name
// holds its opstamp.
std::string_view suffix_of(SegmentFileKind kind) {
  switch (kind) {
    case SegmentFileKind::Postings: return ".idx";
    case SegmentFileKind::Positions: return ".pos";
    case SegmentFileKind::FastFields: return ".fast";
    case SegmentFileKind::FieldNorms: return ".fieldnorm";
    case SegmentFileKind::Terms: return ".term";
    case SegmentFileKind::Store: return ".store";
    case SegmentFileKind::TempStore: return ".store.temp";
    // Both callers here handle Delete before asking for a suffix, because that name needs the
    // opstamp.
    case SegmentFileKind::Delete: return ".del";
    case SegmentFileKind::TermNgrams: return ".ngram";
  }
  return "";
}

}  // namespace

std::filesystem::path SegmentMeta::relative_path(SegmentFileKind kind) const {
  std::string path = id().uuid_string();
  // The opstamp in the name gives each new set of deletes its own file, for example "<id>.42.del";
  // without deletes it is "<id>.0.del".
  if (kind == SegmentFileKind::Delete) return fmt::format("{}.{}.del", path, delete_opstamp().value_or(0));
  return path += suffix_of(kind);
}

std::unordered_set<std::string> SegmentMeta::list_files() const {
  std::unordered_set<std::string> files;
  add_files_to(files);
  return files;
}

// Builds the names separately from relative_path(), so a change to the naming must be made in
// both. Names are listed whether or not the files exist, including the ".0.del" of a segment
// without deletes.
void SegmentMeta::add_files_to(std::unordered_set<std::string>& files) const {
  // Garbage collection asks this of every living segment at every commit:
  // the id is formatted once, not once per file.
  const std::string stem = id().uuid_string();
  const bool with_temp = tracked_->include_temp_doc_store->load();
  for (SegmentFileKind kind : ALL_SEGMENT_FILE_KINDS) {
    if (kind == SegmentFileKind::TempStore && !with_temp) continue;
    if (kind == SegmentFileKind::Delete) {
      files.insert(fmt::format("{}.{}.del", stem, delete_opstamp().value_or(0)));
    } else {
      std::string name;
      // 11 is the length of the longest suffix, ".store.temp"; with the 32-digit stem that makes
      // 43 characters and one allocation.
      name.reserve(stem.size() + 11);
      name += stem;
      name += suffix_of(kind);
      files.insert(std::move(name));
    }
  }
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // Only a meta that still has no documents and no deletes may be given a size.
  LUMIDEX_ASSERT(tracked_->max_doc == 0, "assertion failed: self.max_doc() == 0");
  LUMIDEX_ASSERT(!tracked_->deletes.has_value(), "assertion failed: self.tracked.deletes.is_none()");
  return SegmentMeta(tracked_.map([max_doc](const InnerSegmentMeta& inner) {
    InnerSegmentMeta next = inner;
    next.max_doc = max_doc;
    // Copying `inner` copies the pointer to the flag, so without a new one, untracking the
    // temporary store on one meta would change the other too. The current value is carried over.
    next.include_temp_doc_store = std::make_shared<std::atomic<bool>>(inner.include_temp_doc_store->load());
    return next;
  }));
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  // Keeps num_docs() from wrapping below zero, as it subtracts this count from max_doc(). Equal
  // values are allowed and leave no documents.
  LUMIDEX_ASSERT(num_deleted_docs <= max_doc(), "There cannot be more deleted docs than there are docs.");
  return SegmentMeta(tracked_.map([&](const InnerSegmentMeta& inner) {
    InnerSegmentMeta next = inner;
    // Replaces earlier deletes instead of adding to them, so the count must be the segment's
    // total.
    next.deletes = DeleteMeta{num_deleted_docs, opstamp};
    next.include_temp_doc_store = std::make_shared<std::atomic<bool>>(inner.include_temp_doc_store->load());
    return next;
  }));
}

std::string SegmentMeta::debug() const {
  // Rendered to text first and inserted as a raw field, so that the nested record appears without
  // quotes around it.
  std::string deletes = tracked_->deletes ? "Some(" +
                                                DebugRecord("DeleteMeta")
                                                    .field("num_deleted_docs", tracked_->deletes->num_deleted_docs)
                                                    .field("opstamp", tracked_->deletes->opstamp)
                                                    .finish() +
                                                ")"
                                          : "None";
  return DebugRecord("SegmentMeta")
      .raw_field("segment_id", id().debug())
      .field("max_doc", max_doc())
      .raw_field("deletes", deletes)
      .finish();
}

}  // namespace lumidex
