#include "engine/collector/top_docs.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "engine/collector/comparable_doc.h"
#include "engine/common/assert.h"
#include "engine/common/try.h"

namespace lumidex {
namespace {

// limit + offset, saturated: a sum past the largest size means "every hit",
// which is what the caller asked for, not a wrapped-around small heap.
size_t heap_len_of(size_t limit, size_t offset) {
  return offset > std::numeric_limits<size_t>::max() - limit ? std::numeric_limits<size_t>::max() : limit + offset;
}

}  // namespace

TopDocs TopDocs::with_limit(size_t limit) {
  LUMIDEX_ASSERT(limit > 0, "Limit must be strictly greater than 0.");
  return TopDocs(limit, 0);
}

Score TopDocs::floor_of(const std::vector<Fruit>& fruits) const {
  const size_t heap_len = heap_len_of(limit_, offset_);
  std::vector<Score> scores;
  for (const Fruit& fruit : fruits) {
    for (const auto& [score, address] : fruit) scores.push_back(score);
  }
  if (scores.size() < heap_len) return LOWEST_SCORE;
  // The heap_len-th best score, in the order merge_fruits keeps: a score
  // that is not a number counts as equal to any other there, so with one
  // among them no floor is sound.
  if (std::any_of(scores.begin(), scores.end(), [](Score s) { return s != s; })) return LOWEST_SCORE;
  std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(heap_len - 1), scores.end(),
                   std::greater<Score>());
  return scores[heap_len - 1];
}

Result<TopDocs::Fruit> TopDocs::collect_segment_above(const Weight& weight, uint32_t segment_ord,
                                                      const SegmentReader& reader, Score floor) const {
  using Entry = ComparableDoc<Score, DocId>;
  const size_t heap_len = heap_len_of(limit_, offset_);
  std::vector<Entry> heap;  // a max-heap: the worst kept hit on top
  // A segment holds no more hits than documents: a huge limit reserves no
  // more than that.
  heap.reserve(std::min<size_t>(heap_len, reader.max_doc()));
  const bool has_deletes = reader.alive_bitset().has_value();
  LUMIDEX_TRY_VOID(weight.for_each_pruning(floor, reader, [&](DocId doc, Score score) -> Score {
    if (has_deletes && reader.is_deleted(doc)) return heap.size() == heap_len ? heap.front().feature : floor;
    if (heap.size() < heap_len) {
      heap.push_back({score, doc});
      std::push_heap(heap.begin(), heap.end());
      return heap.size() == heap_len ? heap.front().feature : floor;
    }
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = {score, doc};
    std::push_heap(heap.begin(), heap.end());
    return heap.front().feature;
  }));
  std::sort_heap(heap.begin(), heap.end());
  Fruit fruit;
  fruit.reserve(heap.size());
  for (const Entry& entry : heap) fruit.emplace_back(entry.feature, DocAddress{segment_ord, entry.doc});
  return fruit;
}

Result<TopDocs::Output> TopDocs::merge_fruits(std::vector<Fruit> fruits) const {
  if (limit_ == 0) return Output{};
  using Entry = ComparableDoc<Score, DocAddress>;
  const size_t heap_len = heap_len_of(limit_, offset_);
  size_t num_hits = 0;
  for (const Fruit& fruit : fruits) num_hits += fruit.size();
  std::vector<Entry> heap;
  heap.reserve(std::min(heap_len, num_hits));
  for (const Fruit& fruit : fruits) {
    for (const auto& [score, address] : fruit) {
      if (heap.size() < heap_len) {
        heap.push_back({score, address});
        std::push_heap(heap.begin(), heap.end());
      } else if (heap.front().feature < score) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = {score, address};
        std::push_heap(heap.begin(), heap.end());
      }
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  Output out;
  for (size_t i = offset_; i < heap.size(); ++i) out.emplace_back(heap[i].feature, heap[i].doc);
  return out;
}

}  // namespace lumidex
