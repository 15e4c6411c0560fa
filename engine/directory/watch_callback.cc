/*
 * Holds weak references to subscribed callbacks and runs the ones still alive on a detached
 * thread. A broadcast prunes dead entries and takes strong references under the mutex, then
 * releases it before any callback runs, so a callback can subscribe without deadlock and stays
 * alive until the thread is done with it.
 */
#include "engine/directory/watch_callback.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"

namespace lumidex {

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto strong = std::make_shared<WatchCallback>(std::move(callback));
  std::unique_lock lock(mutex_);
  callbacks_.push_back(strong);
  return WatchHandle(std::move(strong));
}

FutureResult<void> WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<WatchCallback>> live;
  {
    std::unique_lock lock(mutex_);
    for (size_t i = 0; i < callbacks_.size();) {
      if (auto callback = callbacks_[i].lock()) {
        live.push_back(std::move(callback));
        ++i;
      } else {
        // The last entry fills the hole and `i` stays put, so the moved entry is checked next;
        // pruning can therefore change the call order.
        callbacks_[i] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto [sender, future] = FutureResult<void>::create("One of the callback panicked.");
  if (live.empty()) {
    sender.send({});
    return std::move(future);
  }
  try {
    std::jthread thread([sender = std::move(sender), live = std::move(live)]() mutable {
      pthread_setname_np(pthread_self(), "watch-callbacks");
      try {
        for (const auto& callback : live) (*callback)();
      } catch (...) {
        // Dropping the sender unsent reports the fixed error text.
        return;
      }
      sender.send({});
    });
    // The thread owns everything it touches; nobody needs to join it.
    thread.detach();
  } catch (const std::system_error& error) {
    // The sender was moved into the closure and is destroyed with it, so the returned future still
    // completes, with the fixed error.
    LUMIDEX_ERROR("lumidex::directory::watch_event_router", "Failed to spawn thread to call watch callbacks. Cause: {}",
                  debug_str(error.what()));
  }
  return std::move(future);
}

}  // namespace lumidex
