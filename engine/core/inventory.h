// Inventory: a registry of the live objects of one type.
//
// `track` wraps a value in a shared object and returns a strong handle
// (TrackedObject); the inventory keeps only a weak reference, a count of live
// objects and a condition variable woken whenever that count changes. `list`
// returns strong handles to every object still alive. Dead weak references are
// pruned (swap with the last entry) whenever the array has grown to at least
// twice the number of live objects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumidex {

template <typename T>
class Inventory;

template <typename T>
class TrackedObject {
 public:
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  // A new object, tracked by the same inventory.
  TrackedObject map(const std::function<T(const T&)>& f) const { return Inventory<T>(inner_).track(f(*value_)); }
  // Number of handles on this object (for tests and diagnostics).
  long use_count() const { return value_.use_count(); }

 private:
  friend class Inventory<T>;
  TrackedObject(std::shared_ptr<const T> value, std::shared_ptr<typename Inventory<T>::Inner> inner)
      : inner_(std::move(inner)), value_(std::move(value)) {}
  // Declared first so it outlives `value_`, whose deleter reports to it.
  std::shared_ptr<typename Inventory<T>::Inner> inner_;
  std::shared_ptr<const T> value_;
};

template <typename T>
class Inventory {
 public:
  Inventory() : inner_(std::make_shared<Inner>()) {}

  TrackedObject<T> track(T value) {
    // The deleter holds the inventory weakly: the inventory's weak entries
    // keep the deleter alive, so a strong reference would never be freed.
    std::weak_ptr<Inner> weak_inner = inner_;
    std::shared_ptr<const T> object(new T(std::move(value)), [weak_inner](const T* dying) {
      delete dying;
      auto inner = weak_inner.lock();
      if (!inner) return;
      std::lock_guard lock(inner->mutex);
      --inner->num_live;
      inner->changed.notify_all();
    });
    {
      std::lock_guard lock(inner_->mutex);
      inner_->prune_locked();
      inner_->items.push_back(object);
      ++inner_->num_live;
      inner_->changed.notify_all();
    }
    return TrackedObject<T>(std::move(object), inner_);
  }

  // Strong handles to every live object, in array order.
  std::vector<TrackedObject<T>> list() const {
    std::vector<TrackedObject<T>> out;
    std::lock_guard lock(inner_->mutex);
    inner_->prune_locked();
    out.reserve(inner_->items.size());
    for (const auto& weak : inner_->items) {
      // Handles are only collected here; any that die do so after the unlock.
      if (auto strong = weak.lock()) out.push_back(TrackedObject<T>(std::move(strong), inner_));
    }
    return out;
  }

  size_t num_live() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->num_live;
  }

  // Waits until `pred(num_live)` holds or the timeout passes; returns whether it holds.
  bool wait_until(const std::function<bool(size_t)>& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(inner_->mutex);
    return inner_->changed.wait_for(lock, timeout, [&] { return pred(inner_->num_live); });
  }

 private:
  friend class TrackedObject<T>;
  struct Inner {
    std::mutex mutex;  // guards `items` and `num_live`
    std::condition_variable changed;
    std::vector<std::weak_ptr<const T>> items;
    size_t num_live = 0;

    void prune_locked() {
      if (items.empty() || items.size() < 2 * num_live) return;
      for (size_t i = 0; i < items.size();) {
        if (items[i].expired()) {
          items[i] = std::move(items.back());
          items.pop_back();
        } else {
          ++i;
        }
      }
    }
  };
  explicit Inventory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace lumidex
