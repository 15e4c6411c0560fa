// A blocking first-in first-out queue of bounded capacity between producers
// and a consumer: the S3 listing runs ahead of indexing by at most
// `capacity` records, and closing it from either side releases the other.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quarvix {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits while the queue is full. False when the queue was closed: the value
  // is dropped.
  bool push(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; none once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  // Waits for a value, then takes every value queued, `max` at most; none
  // once the queue is closed and drained, or when `deadline` (if given)
  // passes first (finished() tells which).
  std::vector<T> pop_up_to(size_t max, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return closed_ || !items_.empty(); };
    if (deadline) {
      if (!not_empty_.wait_until(lock, *deadline, ready)) return {};
    } else {
      not_empty_.wait(lock, ready);
    }
    std::vector<T> values;
    const size_t count = std::min(items_.size(), max == 0 ? size_t{1} : max);
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      values.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_all();
    return values;
  }

  // Closed, and nothing left to pop.
  bool finished() {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }

  // No further pushes; values already queued can still be popped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // Closes and throws away what is queued.
  void abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  const size_t capacity_;
  // Guards `items_` and `closed_`.
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace quarvix
