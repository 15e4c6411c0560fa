#include "engine/fst/registry.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumidex::fst {
namespace {

// All buckets made up front, as a plain array: what the registry must answer
// like, find for find.
class DenseRegistry {
 public:
  Registry::Lookup find(const BuilderNode& node) {
    Cell* bucket = &cells_[(Registry::hash(node) % Registry::TABLE_SIZE) * Registry::MRU_SIZE];
    for (size_t j = 0; j < Registry::MRU_SIZE; ++j) {
      if (bucket[j].addr != NONE_ADDRESS && bucket[j].node == node) {
        for (size_t k = j; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
        return {bucket[0].addr, nullptr};
      }
    }
    bucket[Registry::MRU_SIZE - 1] = {node, NONE_ADDRESS};
    for (size_t k = Registry::MRU_SIZE - 1; k > 0; --k) std::swap(bucket[k], bucket[k - 1]);
    return {NONE_ADDRESS, &bucket[0].addr};
  }

 private:
  struct Cell {
    BuilderNode node;
    uint64_t addr = NONE_ADDRESS;
  };
  std::vector<Cell> cells_ = std::vector<Cell>(Registry::TABLE_SIZE * Registry::MRU_SIZE);
};

TEST(FstRegistry, MakesOnlyTheBucketsItUses) {
  Registry registry;
  EXPECT_EQ(registry.num_buckets_made(), 0u);
  BuilderNode node{true, 0, {{'a', 0, 0}}};
  Registry::Lookup miss = registry.find(node);
  ASSERT_NE(miss.addr, nullptr);
  *miss.addr = 17;
  EXPECT_EQ(registry.find(node).found, 17u);
  EXPECT_EQ(registry.num_buckets_made(), 1u);
}

// Sparse buckets made on demand answer exactly as the full table would, hits,
// misses and least-recently-used evictions alike, over enough nodes to reach
// almost every bucket (and so to move the bucket table through all its
// doublings and then into the plain array).
TEST(FstRegistry, AnswersLikeTheFullTable) {
  Registry registry;
  DenseRegistry reference;
  std::mt19937_64 rng(7);
  uint64_t next_addr = 100;
  for (int i = 0; i < 200'000; ++i) {
    // Few distinct nodes early (many hits), more later (evictions).
    const uint64_t range = i < 50'000 ? 3'000 : 60'000;
    const uint64_t id = rng() % range;
    BuilderNode node{(id & 1) != 0, id % 7, {{static_cast<uint8_t>(id), id, id / 3}}};
    Registry::Lookup got = registry.find(node);
    Registry::Lookup want = reference.find(node);
    ASSERT_EQ(got.found, want.found) << i;
    ASSERT_EQ(got.addr == nullptr, want.addr == nullptr) << i;
    if (got.addr != nullptr) {
      *got.addr = next_addr;
      *want.addr = next_addr;
      ++next_addr;
    }
  }
  EXPECT_GT(registry.num_buckets_made(), Registry::TABLE_SIZE * 9 / 10);
  EXPECT_LE(registry.num_buckets_made(), Registry::TABLE_SIZE);
}

}  // namespace
}  // namespace lumidex::fst
