/*
 * Posts jobs to a SerialRunner from one and from several threads, relying on its destructor to
 * drain the queue before the results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "app/base/serial_runner.h"

namespace quarvix {
namespace {

TEST(SerialRunner, RunsJobsOneAtATimeInPostOrder) {
  std::vector<int> order;  // touched only by the runner's thread until the end
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialRunner runner("test-runner");
    for (int i = 0; i < 200; ++i) {
      runner.post([&, i] {
        // fetch_add returns the value before the addition: anything but 0 means another job had
        // not yet reached its fetch_sub.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // the destructor finishes the posted jobs
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialRunner, AcceptsJobsFromManyThreads) {
  std::atomic<int> done{0};
  {
    // Declared before `posters`, so it is destroyed after them: the jthreads join first, and all 4
    // x 100 jobs are queued before the runner drains.
    SerialRunner runner("test-runner");
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 100; ++i) runner.post([&] { done.fetch_add(1); });
      });
    }
  }
  EXPECT_EQ(done.load(), 400);
}

TEST(SerialRunner, JobRunsOnItsOwnThread) {
  SerialRunner runner("test-runner");
  std::promise<std::thread::id> ran_on;
  runner.post([&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quarvix
