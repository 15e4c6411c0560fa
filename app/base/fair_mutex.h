// A mutual-exclusion lock that hands itself over in the order it was asked
// for. Indexing takes the search manager's lock once per record, back to back;
// with a plain mutex the indexing thread can take it again before a waiting
// search wakes up, over and over. Here a search waits for at most the one
// record being added.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quarvix {

class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  // Guards the two counters.
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;  // the ticket the next lock() draws
  uint64_t serving_ = 0;      // the ticket that holds the lock
};

}  // namespace quarvix
