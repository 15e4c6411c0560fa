// Pool: the searchers of an index reader, tagged with the generation (reload)
// they belong to.
//
// Items wait in an unbounded queue. `acquire` hands out the first item of the
// freshest published generation, dropping every older item it meets; a
// LeasedItem puts its item back when it goes, whatever its generation, and
// the next acquire that meets a stale one drops it. So a searcher leased
// before a reload stays usable by its holder, and the pool serves only the
// freshest generation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/assert.h"

namespace lumidex {

template <typename T>
class Pool;

template <typename T>
struct GenerationItem {
  uint64_t generation;
  T item;
};

template <typename T>
struct PoolQueue {
  std::mutex mutex;  // guards `items`
  std::condition_variable not_empty;
  std::deque<GenerationItem<T>> items;

  void push(GenerationItem<T> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    not_empty.notify_one();
  }
  GenerationItem<T> pop() {
    std::unique_lock lock(mutex);
    not_empty.wait(lock, [this] { return !items.empty(); });
    GenerationItem<T> item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

template <typename T>
class LeasedItem {
 public:
  LeasedItem(LeasedItem&& other) noexcept
      : item_(std::exchange(other.item_, std::nullopt)), queue_(std::move(other.queue_)) {}
  LeasedItem& operator=(LeasedItem&& other) noexcept {
    if (this != &other) {
      give_back();
      item_ = std::exchange(other.item_, std::nullopt);
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~LeasedItem() { give_back(); }

  const T& operator*() const { return item_->item; }
  const T* operator->() const { return &item_->item; }
  uint64_t generation() const { return item_->generation; }

 private:
  friend class Pool<T>;
  LeasedItem(GenerationItem<T> item, std::shared_ptr<PoolQueue<T>> queue)
      : item_(std::move(item)), queue_(std::move(queue)) {}
  void give_back() {
    if (item_ && queue_) queue_->push(std::move(*item_));
    item_.reset();
  }

  std::optional<GenerationItem<T>> item_;
  std::shared_ptr<PoolQueue<T>> queue_;
};

template <typename T>
class Pool {
 public:
  // Publishes `items` as the next generation and drops the stale items still
  // waiting in the queue. REQUIRES: items not empty.
  void publish_new_generation(std::vector<T> items) {
    LUMIDEX_ASSERT(!items.empty(), "assertion failed: !items.is_empty()");
    const uint64_t generation = next_generation_.fetch_add(1) + 1;
    const size_t num_items = items.size();
    // Advertised before the items exist: an acquire that can pop one of them
    // then also refuses every older item, so nobody who got this generation
    // is handed an older one afterwards.
    uint64_t freshest = freshest_generation_.load();
    while (freshest < generation && !freshest_generation_.compare_exchange_weak(freshest, generation)) {
    }
    for (T& item : items) queue_->push({generation, std::move(item)});
    for (size_t i = 0; i < num_items; ++i) (void)acquire();
  }

  // The next item of the freshest generation; blocks while every item is leased.
  LeasedItem<T> acquire() {
    const uint64_t freshest = freshest_generation_.load();
    for (;;) {
      GenerationItem<T> item = queue_->pop();
      if (item.generation >= freshest) return LeasedItem<T>(std::move(item), queue_);
      // A stale item: dropped here, outside the queue's lock.
    }
  }

  uint64_t freshest_generation() const { return freshest_generation_.load(); }

 private:
  std::shared_ptr<PoolQueue<T>> queue_ = std::make_shared<PoolQueue<T>>();
  std::atomic<uint64_t> freshest_generation_{0};
  std::atomic<uint64_t> next_generation_{0};
};

}  // namespace lumidex
