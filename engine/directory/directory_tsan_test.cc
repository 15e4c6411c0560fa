// Concurrency of the directory layer: the map cache, the managed-file list,
// watch callbacks and the file watcher. Also built under ThreadSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine/directory/managed_directory.h"
#include "engine/directory/mmap_directory.h"

namespace lumidex {
namespace {

using namespace std::chrono_literals;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Four threads each open and read 300 times, so lookups of one path overlap. Each open must be
// counted as exactly one hit or one miss, however the two split, which gives 4 * 300 = 1200 in
// total.
TEST(DirectoryConcurrencyTest, ParallelReadsShareMaps) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(directory.atomic_write("f" + std::to_string(f), bytes_of("content " + std::to_string(f))).has_value());
  }
  std::atomic<int> bad{0};
  {
    // The inner scope matters: a jthread joins in its destructor, so the counters after the block
    // are read once every reader is done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          // The thread number shifts the start, so the threads begin on different files and then
          // rotate: thread 3 at i = 2 reads file (2 + 3) % 4 = 1.
          int f = (i + t) % 4;
          auto slice = directory.open_read("f" + std::to_string(f));
          // A failed open is turned into a failed read, so the single check below counts both
          // kinds of failure.
          auto bytes = slice ? slice->read_bytes() : IoResult<OwnedBytes>(std::unexpected(IoError{}));
          std::string expected = "content " + std::to_string(f);
          if (!bytes || std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len()) != expected) ++bad;
        }
      });
    }
  }
  EXPECT_EQ(bad.load(), 0);
  MmapCacheCounters counters = directory.cache_counters();
  EXPECT_EQ(counters.hits + counters.misses, 1200u);
}

// Each name carries its thread's number, so the threads register 4 * 25 = 100 distinct files. A
// lost insert, or an older list saved over a newer one, would make one of the counts come out
// lower.
TEST(DirectoryConcurrencyTest, ParallelRegistrationsAreAllRecorded) {
  MmapDirectory mmap = *MmapDirectory::create_from_tempdir();
  ManagedDirectory managed = *ManagedDirectory::wrap(mmap.box_clone());
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ManagedDirectory mine = managed;  // clones share the managed list
        for (int i = 0; i < 25; ++i) {
          auto handle = mine.open_write("t" + std::to_string(t) + "_" + std::to_string(i));
          ASSERT_TRUE(handle.has_value());
          ASSERT_TRUE((*handle)->terminate().has_value());
        }
      });
    }
  }
  // The first count reads the set in memory; the second builds a new ManagedDirectory, which has
  // to load .managed.json, so it shows what reached the disk.
  EXPECT_EQ(managed.list_managed_files().size(), 100u);
  EXPECT_EQ(ManagedDirectory::wrap(mmap.box_clone())->list_managed_files().size(), 100u);
  // An empty living set makes every managed file a candidate for deletion.
  auto result = managed.garbage_collect([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->deleted_files.size(), 100u);
}

// Threads rewriting files of one folder at once each need a temporary name
// of their own: a shared one would let a rename publish another's bytes.
TEST(DirectoryConcurrencyTest, ParallelAtomicWritesKeepTheirOwnBytes) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string name = "file" + std::to_string(t);
        for (int i = 0; i < 50; ++i) {
          const std::string text = name + "@" + std::to_string(i);
          ASSERT_TRUE(directory.atomic_write(name, bytes_of(text)).has_value());
          // Only this thread writes `name`, so reading back anything but the text just written
          // means bytes of another thread were published under it.
          auto content = directory.atomic_read(name);
          ASSERT_TRUE(content.has_value());
          ASSERT_EQ(std::string(content->begin(), content->end()), text);
        }
      });
    }
  }
  // The iterator also lists dot files, so a temporary file left behind would raise the count above
  // the four targets.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.root_path()), {}), 4);
}

TEST(WatchCallbackListTest, BroadcastCallsLiveCallbacksOnly) {
  WatchCallbackList list;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  // The handle is what keeps a subscription alive: `keep` lasts for the whole test, while
  // `dropped` ends with its block, before the broadcast.
  WatchHandle keep = list.subscribe([&] { ++first; });
  {
    WatchHandle dropped = list.subscribe([&] { ++second; });
  }
  // `wait` returns after the callbacks have run, so the counters can be checked at once, without a
  // sleep.
  EXPECT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
}

TEST(WatchCallbackListTest, ThrowingCallbackReportsTheFixedText) {
  WatchCallbackList list;
  // The text of the exception must not show up in the error: the waiter gets the same fixed
  // message whatever was thrown.
  WatchHandle handle = list.subscribe([] { throw std::runtime_error("boom"); });
  auto result = list.broadcast().wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "System error.'One of the callback panicked.'");
}

TEST(WatchCallbackListTest, EmptyListCompletesAtOnce) {
  WatchCallbackList list;
  // With no subscriber there is no callback whose end could complete the future, so this would
  // hang if the empty case were not completed by the list itself.
  EXPECT_TRUE(list.broadcast().wait().has_value());
}

TEST(FileWatcherTest, ChecksumIgnoresLineTerminators) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  auto checksum_of = [&](std::string_view content) {
    EXPECT_TRUE(directory.atomic_write("meta.json", bytes_of(content)).has_value());
    return *FileWatcher::compute_checksum(directory.root_path() / "meta.json");
  };
  // Line contents are fed to the CRC with nothing between them, so "a\nbc\n", "a\r\nbc\r\n" and
  // "abc" all amount to the bytes "abc".
  uint32_t unix_lines = checksum_of("a\nbc\n");
  EXPECT_EQ(checksum_of("a\r\nbc\r\n"), unix_lines);
  EXPECT_EQ(checksum_of("abc"), unix_lines);
  EXPECT_NE(checksum_of("a\nbd\n"), unix_lines);
  EXPECT_FALSE(FileWatcher::compute_checksum(directory.root_path() / "missing").has_value());
}

// Waits until `counter` reaches `value` or 5 s pass.
bool wait_for(const std::atomic<int>& counter, int value) {
  for (int i = 0; i < 500 && counter.load() < value; ++i) std::this_thread::sleep_for(10ms);
  // Loads once more, so a value reached during the last sleep still counts.
  return counter.load() >= value;
}

TEST(FileWatcherTest, FiresOnceAtStartThenOnlyOnChangedContent) {
  MmapDirectory directory = *MmapDirectory::create_from_tempdir();
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{\n  \"opstamp\": 0\n}\n")).has_value());
  std::atomic<int> calls{0};
  auto handle = directory.watch([&] { ++calls; });
  ASSERT_TRUE(handle.has_value());
  // The watcher stores a checksum before it broadcasts, so once the first call is seen the later
  // rewrites are compared with this content.
  ASSERT_TRUE(wait_for(calls, 1));
  // Same lines, other terminators: no change as far as the watcher cares.
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{\r\n  \"opstamp\": 0\r\n}\r\n")).has_value());
  // At one poll every 500 ms, 1200 ms leaves room for two polls that could wrongly fire.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{\n  \"opstamp\": 1\n}\n")).has_value());
  ASSERT_TRUE(wait_for(calls, 2));
  // Leaves time for one more poll, which must stay silent because the content is the same as at
  // the last broadcast.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(calls.load(), 2);
}

// The threads of this process named like the file watcher's.
int watcher_threads() {
  int count = 0;
  // Linux keeps one folder per thread here, and its `comm` file holds the thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // The compared name is exactly the 15 characters the system keeps. A thread that ends between
    // the listing and the read makes getline fail and is not counted.
    if (std::getline(comm, name) && name == "thread-lumidex-") ++count;
  }
  return count;
}

TEST(FileWatcherTest, DroppedHandleUnsubscribesAndDroppedDirectoryStopsTheThread) {
  std::atomic<int> calls{0};
  const int before = watcher_threads();
  {
    MmapDirectory directory = *MmapDirectory::create_from_tempdir();
    ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("1")).has_value());
    std::atomic<int> kept{0};
    auto keep = directory.watch([&] { ++kept; });
    {
      auto dropped = directory.watch([&] { ++calls; });
    }
    ASSERT_TRUE(wait_for(kept, 1));
    EXPECT_EQ(calls.load(), 0);
    // Two `watch` calls add a single thread: the second one only subscribes to the watcher already
    // running.
    EXPECT_EQ(watcher_threads(), before + 1);
  }
  // The thread is told to stop with the directory and ends on its own.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (watcher_threads() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watcher_threads(), before);
}

}  // namespace
}  // namespace lumidex
