// FutureResult: a one-shot result slot the caller blocks on.
//
// `FutureResult<T>::create(error_text)` gives a sender and a future. `wait`
// blocks until the sender sends; a sender dropped without sending makes
// `wait` return SystemError carrying the fixed error text.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/common/error.h"

namespace lumidex {

namespace detail {
template <typename T>
struct FutureSlot {
  std::mutex mutex;  // guards `result` and `sender_gone`
  std::condition_variable ready;
  std::optional<Result<T>> result;
  bool sender_gone = false;
  std::string error_text;
};
}  // namespace detail

template <typename T>
class FutureSender {
 public:
  explicit FutureSender(std::shared_ptr<detail::FutureSlot<T>> slot) : slot_(std::move(slot)) {}
  FutureSender(FutureSender&&) noexcept = default;
  FutureSender& operator=(FutureSender&&) noexcept = default;
  ~FutureSender() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
    slot_->ready.notify_all();
  }

  void send(Result<T> result) {
    auto slot = std::move(slot_);
    std::lock_guard lock(slot->mutex);
    slot->result.emplace(std::move(result));
    slot->sender_gone = true;
    slot->ready.notify_all();
  }

 private:
  std::shared_ptr<detail::FutureSlot<T>> slot_;
};

template <typename T>
class FutureResult {
 public:
  static std::pair<FutureSender<T>, FutureResult<T>> create(std::string error_text) {
    auto slot = std::make_shared<detail::FutureSlot<T>>();
    slot->error_text = std::move(error_text);
    return {FutureSender<T>(slot), FutureResult<T>(slot)};
  }
  // A future that is already complete.
  static FutureResult<T> ready(Result<T> result) {
    auto [sender, future] = create("");
    sender.send(std::move(result));
    return std::move(future);
  }

  Result<T> wait() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->sender_gone; });
    if (!slot_->result) return std::unexpected(LumidexError::system_error(slot_->error_text));
    return std::move(*slot_->result);
  }

 private:
  explicit FutureResult(std::shared_ptr<detail::FutureSlot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::FutureSlot<T>> slot_;
};

}  // namespace lumidex
