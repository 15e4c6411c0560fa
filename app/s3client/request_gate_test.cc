// The gate on requests in flight: cuts on throttling once per burst, climbs
// back one permit at a time, follows a new most, and lets a stop end a wait.
#include "app/s3client/request_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace quarvix::s3client {
namespace {

using Outcome = RequestGate::Outcome;

std::vector<RequestGate::Permit> take(RequestGate& gate, int count) {
  std::vector<RequestGate::Permit> permits;
  for (int i = 0; i < count; ++i) permits.push_back(*gate.acquire({}));
  return permits;
}

void release_all(std::vector<RequestGate::Permit>& permits, Outcome outcome) {
  for (auto& permit : permits) permit.release(outcome);
  permits.clear();
}

TEST(RequestGate, AThrottledBurstHalvesTheLimitOnceAndLaterBurstsAgain) {
  RequestGate gate(8);
  auto burst = take(gate, 8);
  release_all(burst, Outcome::Throttled);
  auto state = gate.state();
  EXPECT_EQ(state.limit, 4);  // eight answers from one round trip: one cut
  EXPECT_EQ(state.cuts, 1u);
  EXPECT_EQ(state.throttled, 8u);
  EXPECT_EQ(state.in_flight, 0);

  // Requests sent at the lowered limit and throttled again cut again, once.
  auto second = take(gate, 4);
  release_all(second, Outcome::Throttled);
  EXPECT_EQ(gate.state().limit, 2);
  EXPECT_EQ(gate.state().cuts, 2u);

  // Answers without a verdict on the load change nothing; the floor is one.
  auto failed = take(gate, 2);
  release_all(failed, Outcome::Failed);
  EXPECT_EQ(gate.state().limit, 2);
  for (int i = 0; i < 3; ++i) gate.acquire({})->release(Outcome::Throttled);
  EXPECT_EQ(gate.state().limit, 1);
  EXPECT_EQ(gate.state().cuts, 5u);  // a round throttled at the floor counts too
}

TEST(RequestGate, AnswersRaiseTheLimitOneByOneUpToTheMost) {
  RequestGate gate(6);
  auto burst = take(gate, 6);
  release_all(burst, Outcome::Throttled);
  gate.acquire({})->release(Outcome::Throttled);
  ASSERT_EQ(gate.state().limit, 1);
  // At limit L, L answers raise it to L + 1: 1, 2, 3, 4, 5 answers take it to 6.
  const struct {
    int answers;
    int limit;
  } steps[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {50, 6}};
  for (const auto& step : steps) {
    for (int i = 0; i < step.answers; ++i) gate.acquire({})->release(Outcome::Answered);
    EXPECT_EQ(gate.state().limit, step.limit) << "after " << step.answers << " more answers";
  }
  // A permit dropped without a verdict counts as a failed attempt.
  { auto dropped = gate.acquire({}); }
  EXPECT_EQ(gate.state().in_flight, 0);
  EXPECT_EQ(gate.state().limit, 6);
}

TEST(RequestGate, ANewMostMovesAnUntouchedLimitAndBoundsALoweredOne) {
  RequestGate gate(0);
  EXPECT_EQ(gate.state().max, 1);
  gate.set_max(10);
  EXPECT_EQ(gate.state().limit, 10);
  gate.set_max(3);
  EXPECT_EQ(gate.state().limit, 3);
  gate.set_max(8);
  auto burst = take(gate, 8);
  release_all(burst, Outcome::Throttled);
  ASSERT_EQ(gate.state().limit, 4);
  gate.set_max(20);  // throttled: stays low, climbs back to the new most
  EXPECT_EQ(gate.state().limit, 4);
  EXPECT_EQ(gate.state().max, 20);
  gate.set_max(2);
  EXPECT_EQ(gate.state().limit, 2);
  gate.set_max(-5);
  EXPECT_EQ(gate.state().limit, 1);
}

TEST(RequestGate, AWaiterGetsAFreedPermitAndAStopEndsItsWait) {
  RequestGate gate(8);
  auto held = take(gate, 7);
  gate.acquire({})->release(Outcome::Throttled);  // limit 4, 7 in flight
  ASSERT_EQ(gate.state().limit, 4);

  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return gate.acquire(stop.get_token()).has_value(); });
  auto stopped = std::async(std::launch::async, [&] {
    std::stop_source own;
    auto permit = std::async(std::launch::async, [&] { return gate.acquire(own.get_token()).has_value(); });
    while (gate.state().waiting < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    own.request_stop();
    return permit.get();
  });
  EXPECT_FALSE(stopped.get());  // ended by its stop while no permit was free
  // Three permits back: in flight drops to 4, still the limit; the fourth frees one.
  for (int i = 0; i < 3; ++i) held[i].release(Outcome::Answered);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held[3].release(Outcome::Answered);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(gate.state().waiting, 0);
}

}  // namespace
}  // namespace quarvix::s3client
