/*
 * Checks the names of a pool's threads and that destroying a pool first finishes its queue. The
 * tests let the pool go out of scope before they read the results, because the join guarantees
 * that all tasks have run and their writes are visible.
 */
#include "engine/core/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace lumidex {
namespace {

std::string current_thread_name() {
  // Room for 15 characters and the terminating zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadPool, EveryThreadCarriesItsName) {
  std::mutex mutex;
  std::set<std::string> names;
  {
    // Each task waits for the others, so each runs on a thread of its own.
    std::latch all_running(3);
    // Declared after the latch, so it is destroyed first and its threads are joined while the
    // latch still exists.
    ThreadPool pool(3, [](size_t i) { return "pool_" + std::to_string(i); });
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        all_running.arrive_and_wait();
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
      }));
    }
  }
  EXPECT_THAT(names, ::testing::ElementsAre("pool_0", "pool_1", "pool_2"));
  {
    std::string name;
    {
      ThreadPool pool(1, "a_rather_long_prefix_");
      ASSERT_TRUE(pool.submit([&] { name = current_thread_name(); }));
    }
    EXPECT_EQ(name, "a_rather_long_p") << "the system keeps 15 characters";
  }
}

TEST(ThreadPool, DestructionRunsWhatIsQueuedThenJoins) {
  std::atomic<int> ran = 0;
  {
    // With a single thread, tasks can pile up and still be waiting when the destructor starts.
    ThreadPool pool(1, "queued_");
    // Move-only tasks are accepted.
    for (int i = 0; i < 50; ++i) {
      auto counted = std::make_unique<int>(1);
      ASSERT_TRUE(pool.submit([&ran, counted = std::move(counted)] { ran += *counted; }));
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace lumidex
