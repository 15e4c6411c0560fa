/*
 * Runs a k-way merge over a heap of segment indexes, ordered by the key each stream stands on.
 * Construction loads the first keys; each advance pops the segments tied on the smallest key, then
 * moves just those streams. A stream must stay put while its segment is in the heap, because
 * comparisons read its key live.
 */
#include "engine/termdict/term_merger.h"

#include <algorithm>

namespace lumidex {

TermMerger::TermMerger(std::vector<TermStreamer> streams) : streams_(std::move(streams)) {
  for (size_t i = 0; i < streams_.size(); ++i) refill(i);
}

// Standard heaps keep the largest on top, so this reversed order puts the smallest key there.
bool TermMerger::greater(size_t a, size_t b) const {
  auto ka = streams_[a].key(), kb = streams_[b].key();
  auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
  if (order != 0) return order > 0;
  return a > b;
}

void TermMerger::refill(size_t segment) {
  if (error_) return;
  if (streams_[segment].advance()) {
    heap_.push_back(segment);
    std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return greater(a, b); });
  } else if (streams_[segment].error()) {
    error_ = streams_[segment].error();
    heap_.clear();
  }
}

bool TermMerger::advance() {
  auto cmp = [this](size_t a, size_t b) { return greater(a, b); };
  current_.clear();
  if (error_ || heap_.empty()) return false;
  auto smallest = streams_[heap_.front()].key();
  // Copied because the refills below move this stream to another key.
  key_.assign(smallest.begin(), smallest.end());
  popped_.clear();
  while (!heap_.empty()) {
    auto k = streams_[heap_.front()].key();
    if (!std::equal(k.begin(), k.end(), key_.begin(), key_.end())) break;
    std::pop_heap(heap_.begin(), heap_.end(), cmp);
    size_t segment = heap_.back();
    heap_.pop_back();
    current_.push_back({segment, streams_[segment].term_ord()});
    popped_.push_back(segment);
  }
  for (size_t segment : popped_) refill(segment);
  // A stream failing on its next term withholds this one too.
  if (error_) return false;
  std::sort(current_.begin(), current_.end(), [](const auto& a, const auto& b) { return a.segment < b.segment; });
  return true;
}

}  // namespace lumidex
