// StreamMerge: walks several key-ordered streams as one, key by key.
//
// Each call to `advance` moves to the smallest key any stream is on and
// reports every stream positioned on that key, in increasing stream index,
// before those streams move on. The transducer union and the term merger
// are this walk over transducer streams and term streams.
//
// A Stream offers `bool advance()`, `std::span<const uint8_t> key() const`
// and `const std::optional<E>& error() const` (set when it stopped on
// damaged data); the first such error ends the merge.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace lumidex {

template <typename Stream>
class StreamMerge {
 public:
  using Error = std::remove_cvref_t<decltype(*std::declval<const Stream&>().error())>;

  explicit StreamMerge(std::vector<Stream> streams) : streams_(std::move(streams)) {
    for (size_t i = 0; i < streams_.size(); ++i) refill(i);
  }

  // Moves to the next key; calls on_member(index, stream) for each stream on
  // it. False once every stream is exhausted, or on a stream's error.
  template <typename OnMember>
  bool advance(OnMember&& on_member) {
    if (error_ || heap_.empty()) return false;
    auto smallest = streams_[heap_.front()].key();
    key_.assign(smallest.begin(), smallest.end());
    // Mostly one stream holds the key: then it is reported and moved on in
    // place, its new key sifted down from the top. Another stream on the key
    // would have it at a child of the top (its ancestors sit between).
    if (!on_child_of_top(smallest)) {
      const size_t index = heap_.front();
      on_member(index, streams_[index]);
      if (streams_[index].advance()) {
        sift_down_top();
      } else if (streams_[index].error()) {
        error_ = streams_[index].error();
        heap_.clear();
      } else {
        std::pop_heap(heap_.begin(), heap_.end(), greater());
        heap_.pop_back();
      }
      return !error_;
    }
    members_.clear();
    while (!heap_.empty()) {
      auto k = streams_[heap_.front()].key();
      if (!std::equal(k.begin(), k.end(), key_.begin(), key_.end())) break;
      std::pop_heap(heap_.begin(), heap_.end(), greater());
      members_.push_back(heap_.back());
      heap_.pop_back();
    }
    std::sort(members_.begin(), members_.end());
    for (size_t index : members_) on_member(index, streams_[index]);
    for (size_t index : members_) refill(index);
    return !error_;
  }

  std::span<const uint8_t> key() const { return key_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  // Heap order: smallest key on top; on equal keys the lower stream index.
  auto greater() const {
    return [this](size_t a, size_t b) {
      auto ka = streams_[a].key(), kb = streams_[b].key();
      auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
      if (order != 0) return order > 0;
      return a > b;
    };
  }

  bool on_child_of_top(std::span<const uint8_t> key) const {
    for (size_t child = 1; child <= 2 && child < heap_.size(); ++child) {
      auto k = streams_[heap_[child]].key();
      if (std::equal(k.begin(), k.end(), key.begin(), key.end())) return true;
    }
    return false;
  }

  // Restores the heap after the top stream moved to a larger key.
  void sift_down_top() {
    const auto after = greater();
    const size_t n = heap_.size();
    const size_t moved = heap_[0];
    size_t at = 0;
    while (true) {
      size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && after(heap_[child], heap_[child + 1])) ++child;
      if (!after(moved, heap_[child])) break;
      heap_[at] = heap_[child];
      at = child;
    }
    heap_[at] = moved;
  }

  void refill(size_t index) {
    if (error_) return;
    if (streams_[index].advance()) {
      heap_.push_back(index);
      std::push_heap(heap_.begin(), heap_.end(), greater());
    } else if (streams_[index].error()) {
      error_ = streams_[index].error();
      heap_.clear();
    }
  }

  std::vector<Stream> streams_;
  std::vector<size_t> heap_;     // indices of the streams positioned on a key
  std::vector<size_t> members_;  // the streams on the current key
  std::vector<uint8_t> key_;
  std::optional<Error> error_;
};

}  // namespace lumidex
