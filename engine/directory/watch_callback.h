// Change notification: WatchCallback, WatchCallbackList and WatchHandle.
//
// The list holds only weak references; the WatchHandle returned by
// `subscribe` owns the one strong reference, so dropping it unsubscribes
// (its dead entry is pruned at the next broadcast).
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "engine/directory/future_result.h"

namespace lumidex {

using WatchCallback = std::function<void()>;

class WatchHandle {
 public:
  WatchHandle() = default;
  explicit WatchHandle(std::shared_ptr<WatchCallback> callback) : callback_(std::move(callback)) {}
  // A handle that keeps no callback alive.
  static WatchHandle empty() { return WatchHandle(); }

 private:
  std::shared_ptr<WatchCallback> callback_;
};

class WatchCallbackList {
 public:
  WatchHandle subscribe(WatchCallback callback);
  // Calls every live callback, in turn, on a new "watch-callbacks" thread. The
  // result completes when they all returned; a callback that throws (or a
  // thread that cannot start) yields SystemError "One of the callback panicked.".
  FutureResult<void> broadcast();

 private:
  std::shared_mutex mutex_;  // guards `callbacks_`
  std::vector<std::weak_ptr<WatchCallback>> callbacks_;
};

}  // namespace lumidex
