/*
 * Counts the requests in flight under one mutex and adapts their limit to the outcome each permit
 * brings back. acquire stamps a permit with the current cut count, and release compares that stamp
 * to tell whether a throttled answer may cut again. Both release and set_max notify only after the
 * lock is dropped, so a woken waiter need not block on it.
 */
#include "app/s3client/request_gate.h"

#include <algorithm>

namespace quarvix::s3client {

void RequestGate::Permit::release(Outcome outcome) {
  if (gate_ == nullptr) return;
  gate_->release(generation_, outcome);
  gate_ = nullptr;
}

RequestGate::RequestGate(int max_in_flight) : max_(std::max(1, max_in_flight)), limit_(max_) {}

std::optional<RequestGate::Permit> RequestGate::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  bool free = changed_.wait(lock, stop, [&] { return in_flight_ < limit_; });
  --waiting_;
  if (!free) return std::nullopt;
  ++in_flight_;
  return Permit(this, cuts_);
}

void RequestGate::release(uint64_t generation, Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
    if (outcome == Outcome::Throttled) {
      ++throttled_;
      // With a limit of 8 and eight permits of generation 0 all throttled, the first sets the
      // limit to 4 and cuts_ to 1, so the other seven no longer match.
      if (generation == cuts_) {
        limit_ = std::max(1, limit_ / 2);
        ++cuts_;
        answered_since_change_ = 0;
      }
    } else if (outcome == Outcome::Answered && limit_ < max_ && ++answered_since_change_ >= limit_) {
      ++limit_;
      answered_since_change_ = 0;
    }
  }
  // Every waiter looks: one woken for a permit may have been stopped meanwhile.
  changed_.notify_all();
}

void RequestGate::set_max(int max_in_flight) {
  {
    std::lock_guard lock(mutex_);
    int max = std::max(1, max_in_flight);
    limit_ = limit_ >= max_ ? max : std::min(limit_, max);
    max_ = max;
    answered_since_change_ = 0;
  }
  changed_.notify_all();
}

RequestGateState RequestGate::state() const {
  std::lock_guard lock(mutex_);
  return {limit_, max_, in_flight_, waiting_, throttled_, cuts_};
}

}  // namespace quarvix::s3client
