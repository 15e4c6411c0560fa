#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/store/store_test_util.h"

namespace lumidex {
namespace {

using namespace lumidex::testing;

// Many threads reading through one reader share its block cache; every read
// must see its own document and the counters must add up.
TEST(StoreReaderConcurrencyTest, ParallelReadsShareTheCache) {
  std::vector<std::string> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back("doc-" + std::to_string(i) + std::string(i % 37, 'z'));
  auto reader = StoreReader::open(slice_of(write_store(docs, Compressor::Lz4, 256)), 8);
  ASSERT_TRUE(reader.has_value());
  constexpr int THREADS = 4;
  constexpr int READS = 2000;
  std::vector<std::jthread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      uint32_t state = 17 + t;
      for (int i = 0; i < READS; ++i) {
        state = state * 1103515245 + 12345;
        DocId doc = (state >> 8) % docs.size();
        auto bytes = reader->get_document_bytes(doc);
        if (!bytes || text_of(*bytes) != docs[doc]) mismatches.fetch_add(1);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(mismatches.load(), 0);
  CacheStats stats = reader->cache_stats();
  EXPECT_EQ(stats.cache_hits + stats.cache_misses, uint64_t{THREADS * READS});
}

}  // namespace
}  // namespace lumidex
