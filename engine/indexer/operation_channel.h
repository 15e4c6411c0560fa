// A bounded multi-producer, multi-consumer channel.
//
// `send` finding the channel full blocks until it is half empty, and fails
// when no receiving end is left; `recv` blocks until an item arrives, or returns nothing once every
// sending end is gone and the channel is empty. Ends are counted handles:
// copying an end clones it, destroying the last one closes that side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumidex {

template <typename T>
class ChannelState {
 public:
  explicit ChannelState(size_t capacity) : capacity_(capacity) {}

  // False when every receiving end is gone; the item is dropped then.
  bool send(T item) {
    std::unique_lock lock(mutex_);
    if (receivers_ != 0 && queue_.size() >= capacity_) {
      // Full: wait until the receivers have taken half of it, not just one
      // item. Woken per item, a fast sender and a slower receiver switched
      // threads at every item.
      ++waiting_senders_;
      not_full_.wait(lock, [&] { return receivers_ == 0 || queue_.size() <= capacity_ / 2; });
      --waiting_senders_;
    }
    if (receivers_ == 0) return false;
    queue_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    if (waiting_senders_ != 0 && queue_.size() <= capacity_ / 2) not_full_.notify_all();
    return item;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) not_empty_.notify_all();
  }
  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    if (--receivers_ == 0) {
      // Nobody will take what is queued: free it and wake blocked senders.
      queue_.clear();
      not_full_.notify_all();
    }
  }

 private:
  std::mutex mutex_;  // guards the queue and both end counts
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  size_t capacity_;
  size_t senders_ = 0;
  size_t receivers_ = 0;
  size_t waiting_senders_ = 0;
};

template <typename T, bool IsSender>
class ChannelEnd {
 public:
  ChannelEnd() = default;
  explicit ChannelEnd(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  ChannelEnd(const ChannelEnd& other) : state_(other.state_) { attach(); }
  ChannelEnd(ChannelEnd&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelEnd& operator=(ChannelEnd other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelEnd() { reset(); }

  void reset() {
    if (!state_) return;
    if constexpr (IsSender) {
      state_->drop_sender();
    } else {
      state_->drop_receiver();
    }
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

  bool send(T item) const requires IsSender { return state_ && state_->send(std::move(item)); }
  std::optional<T> recv() const requires(!IsSender) { return state_ ? state_->recv() : std::nullopt; }

 private:
  void attach() {
    if (!state_) return;
    if constexpr (IsSender) {
      state_->add_sender();
    } else {
      state_->add_receiver();
    }
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
using ChannelSender = ChannelEnd<T, true>;
template <typename T>
using ChannelReceiver = ChannelEnd<T, false>;

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace lumidex
