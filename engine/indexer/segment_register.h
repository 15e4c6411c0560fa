// SegmentRegister: the segments of one state (committed or uncommitted), by
// id. Iteration order is unspecified.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/indexer/segment_entry.h"

namespace lumidex {

// Has no lock of its own; SegmentManager's lock guards it. Lookups and listings return copies, so
// callers can keep them after that lock is released.
class SegmentRegister {
 public:
  void clear() { entries_.clear(); }
  // Replaces an entry of the same id.
  void add_segment_entry(SegmentEntry entry) { entries_.insert_or_assign(entry.segment_id(), std::move(entry)); }
  // An id that is not registered is ignored.
  void remove_segment(const SegmentId& id) { entries_.erase(id); }
  std::optional<SegmentEntry> get(const SegmentId& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const SegmentId& id) const { return entries_.contains(id); }
  // True for an empty list, so a merge of no segments matches the register SegmentManager asks
  // first, the uncommitted one.
  bool contains_all(const std::vector<SegmentId>& ids) const {
    for (const SegmentId& id : ids) {
      if (!entries_.contains(id)) return false;
    }
    return true;
  }
  std::vector<SegmentEntry> segment_entries() const {
    std::vector<SegmentEntry> out;
    out.reserve(entries_.size());
    // Copying an entry shares its alive bitset through the shared_ptr instead of duplicating the
    // bits.
    for (const auto& [id, entry] : entries_) out.push_back(entry);
    return out;
  }
  std::vector<SegmentMeta> segment_metas() const {
    std::vector<SegmentMeta> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry.meta());
    return out;
  }
  // The metas of the segments not in `in_merge`.
  std::vector<SegmentMeta> get_mergeable_segments(const std::unordered_set<SegmentId>& in_merge) const {
    std::vector<SegmentMeta> out;
    for (const auto& [id, entry] : entries_) {
      // Ids in `in_merge` that belong to the other register match nothing here, so the caller can
      // pass one set for both.
      if (!in_merge.contains(id)) out.push_back(entry.meta());
    }
    return out;
  }
  std::vector<SegmentId> segment_ids() const {
    std::vector<SegmentId> out;
    for (const auto& [id, entry] : entries_) out.push_back(id);
    return out;
  }
  // Removes the entries without live documents.
  void remove_empty_segments() {
    std::erase_if(entries_, [](const auto& item) { return item.second.meta().num_docs() == 0; });
  }
  size_t len() const { return entries_.size(); }

 private:
  // Each key is the segment id of its own entry; add_segment_entry takes the key from the entry it
  // stores.
  std::unordered_map<SegmentId, SegmentEntry> entries_;
};

}  // namespace lumidex
