// In-memory stand-ins for the shell, for tests of the backend.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_api.h"

namespace quarvix::testing {

struct Emitted {
  std::string event;
  Json payload;
  std::chrono::steady_clock::time_point at;  // when it was emitted
};

// Records every emission; safe to use from any thread.
class FakeWindow : public WindowHandle {
 public:
  const std::string& label() const override { return label_; }
  EmitResult emit(std::string_view event, const Json& payload) const override { return record(event, payload); }
  EmitResult emit_to_window(std::string_view event, const Json& payload) const override {
    return record(event, payload);
  }

  // Waits up to five seconds for `count` emissions; returns what arrived.
  std::vector<Emitted> wait_for(size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return emitted_.size() >= count; });
    return emitted_;
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  // Emissions refused because `fail` was set.
  size_t refused() const { return refused_.load(); }

  std::atomic<bool> fail{false};

 private:
  EmitResult record(std::string_view event, const Json& payload) const {
    if (fail) {
      ++refused_;
      return std::unexpected(std::string("window is gone"));
    }
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    changed_.notify_all();
    return {};
  }

  std::string label_ = "main";
  // Guards `emitted_`.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Emitted> emitted_;
  mutable std::atomic<size_t> refused_{0};
};

}  // namespace quarvix::testing
