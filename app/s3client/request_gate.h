// How many requests one session lets be in flight at once, and how that
// number follows the service's throttling.
//
// Each HTTP attempt holds a permit for its exchange (not for a back-off wait
// after it). The limit starts at the configured most. An answer that asks us
// to slow down halves it (not below 1); every `limit` answers that do not
// raise it by one, up to the configured most again (additive increase,
// multiplicative decrease). An attempt that got no answer counts for neither.
//
// One burst of throttled answers cuts once: only an answer to a request that
// was sent after the last cut tells anything about the lowered limit, so the
// other answers of the burst, sent before it, leave the limit alone. That
// bounds the cuts to one per round trip without a clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quarvix::s3client {

// A snapshot, for the run's progress and for tests.
struct RequestGateState {
  int limit = 0;           // requests let in flight at once now
  int max = 0;             // the configured most
  int in_flight = 0;       // permits held
  int waiting = 0;         // requests waiting for a permit
  uint64_t throttled = 0;  // answers that asked to slow down
  uint64_t cuts = 0;       // rounds that halved the limit (at the floor of 1 too)
};

class RequestGate {
 public:
  enum class Outcome {
    Answered,   // the service answered without asking to slow down (an error status included)
    Throttled,  // the service asked to slow down
    Failed,     // no answer (transport failure, stop): says nothing of the service's load
  };

  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(other.gate_), generation_(other.generation_) { other.gate_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() { release(Outcome::Failed); }
    // Gives the permit back, telling how the attempt went; later calls do nothing.
    void release(Outcome outcome);

   private:
    friend class RequestGate;
    Permit(RequestGate* gate, uint64_t generation) : gate_(gate), generation_(generation) {}
    RequestGate* gate_;
    uint64_t generation_;  // the gate's cut count when the permit was taken
  };

  // `max_in_flight` below 1 counts as 1.
  explicit RequestGate(int max_in_flight);

  // Waits for a permit; none once `stop` is requested, also while waiting.
  std::optional<Permit> acquire(const std::stop_token& stop);

  // A new most (below 1 counts as 1). An untouched limit follows it; a limit
  // lowered by throttling stays lowered, and never above the new most.
  void set_max(int max_in_flight);

  RequestGateState state() const;

 private:
  void release(uint64_t generation, Outcome outcome);

  mutable std::mutex mutex_;             // guards every field below
  std::condition_variable_any changed_;  // a permit came back, or the limit rose
  int max_;
  int limit_;
  int in_flight_ = 0;
  int waiting_ = 0;
  int answered_since_change_ = 0;
  uint64_t throttled_ = 0;
  uint64_t cuts_ = 0;
};

}  // namespace quarvix::s3client
