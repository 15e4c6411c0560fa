/*
 * Merges sorted streams key by key: the constructor positions each stream on its first key, and
 * each advance pops the streams sharing the smallest key, collects their outputs, then refills
 * them. An exhausted stream does not return to the heap. The first stream error empties the heap
 * and ends the merge for good.
 */
#include "engine/fst/union.h"

#include <algorithm>

namespace lumidex {

FstUnion::FstUnion(std::vector<FstStream> streams) : streams_(std::move(streams)) {
  for (size_t i = 0; i < streams_.size(); ++i) refill(i);
}

// The standard heap functions keep the greatest element on top, so this inverted order puts the
// smallest key there.
bool FstUnion::heap_greater(size_t a, size_t b) const {
  auto ka = streams_[a].key(), kb = streams_[b].key();
  auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
  if (order != 0) return order > 0;
  return a > b;
}

void FstUnion::refill(size_t index) {
  if (error_) return;
  if (streams_[index].advance()) {
    heap_.push_back(index);
    std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return heap_greater(a, b); });
  } else if (streams_[index].error()) {
    error_ = streams_[index].error();
    heap_.clear();
  }
}

bool FstUnion::advance() {
  auto greater = [this](size_t a, size_t b) { return heap_greater(a, b); };
  values_.clear();
  if (error_ || heap_.empty()) return false;
  size_t top = heap_.front();
  // Copied because the refills below move the stream that owns these bytes.
  key_.assign(streams_[top].key().begin(), streams_[top].key().end());
  std::vector<size_t>& popped = popped_;
  popped.clear();
  while (!heap_.empty()) {
    auto k = streams_[heap_.front()].key();
    if (!std::equal(k.begin(), k.end(), key_.begin(), key_.end())) break;
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    size_t index = heap_.back();
    heap_.pop_back();
    values_.push_back({index, streams_[index].output()});
    popped.push_back(index);
  }
  for (size_t index : popped) refill(index);
  // An error while refilling also drops the key just gathered.
  if (error_) return false;
  std::sort(values_.begin(), values_.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return true;
}

}  // namespace lumidex
