/*
 * Checks the inventory's live count, listing and waiting, on one thread and then with several
 * threads tracking, listing and dropping handles at once. Objects die when their last handle goes,
 * so each test steers the count through the scope of its handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/inventory.h"

namespace lumidex {
namespace {

TEST(InventoryTest, TracksOnlyLiveObjectsAndPrunes) {
  Inventory<int> inventory;
  std::vector<TrackedObject<int>> kept;
  for (int i = 0; i < 10; ++i) {
    auto tracked = inventory.track(i);
    // Keeps 0, 3, 6 and 9; the other six objects die at the end of their own iteration.
    if (i % 3 == 0) kept.push_back(tracked);
  }
  EXPECT_EQ(inventory.num_live(), 4u);
  std::vector<int> values;
  for (const auto& tracked : inventory.list()) values.push_back(*tracked);
  // Pruning moves the last entry into a freed slot, so list order need not be tracking order.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{0, 3, 6, 9}));
  // kept[1] holds 3, giving 300. The result is a separate tracked object, which raises the count
  // from 4 to 5 and outlives kept.clear().
  TrackedObject<int> mapped = kept[1].map([](const int& v) { return v * 100; });
  EXPECT_EQ(*mapped, 300);
  EXPECT_EQ(inventory.num_live(), 5u);
  kept.clear();
  EXPECT_EQ(inventory.list().size(), 1u);
}

TEST(InventoryTest, ConcurrentTrackListAndDrop) {
  Inventory<std::string> inventory;
  std::atomic<bool> stop{false};
  {
    std::jthread lister([&] {
      while (!stop.load()) {
        for (const auto& tracked : inventory.list()) EXPECT_EQ(tracked->front(), 't');
      }
    });
    std::vector<std::jthread> trackers;
    for (int t = 0; t < 3; ++t) {
      trackers.emplace_back([&, t] {
        std::vector<TrackedObject<std::string>> mine;
        for (int i = 0; i < 500; ++i) {
          mine.push_back(inventory.track("t" + std::to_string(t) + "-" + std::to_string(i)));
          // Each thread holds at most five handles between rounds, so objects die while the lister
          // is running.
          if (mine.size() > 5) mine.erase(mine.begin());
        }
      });
    }
    trackers.clear();  // joins them
    // Must come before the scope ends: the lister's destructor joins, and its loop ends only on
    // this flag.
    stop.store(true);
  }
  EXPECT_EQ(inventory.num_live(), 0u);
  EXPECT_TRUE(inventory.list().empty());
}

TEST(InventoryTest, WaitersWakeWhenObjectsDie) {
  Inventory<int> inventory;
  // The unique_ptr lets the other thread destroy the handle at a chosen moment.
  auto tracked = std::make_unique<TrackedObject<int>>(inventory.track(1));
  std::jthread dropper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tracked.reset();
  });
  EXPECT_TRUE(inventory.wait_until([](size_t live) { return live == 0; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace lumidex
