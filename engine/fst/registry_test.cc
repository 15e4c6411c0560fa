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

// Nodes of the shapes the registry keeps apart: without a transition, with
// one (held in the cell), with several (held beside the buckets), and all of
// those mixed so that one cell holds each kind in turn.
BuilderNode node_without_transition(uint64_t id) { return {id % 3 == 0, id, {}}; }
BuilderNode node_with_one_transition(uint64_t id) {
  return {(id & 1) != 0, id % 7, {{static_cast<uint8_t>(id), id, id / 3}}};
}
BuilderNode node_with_transitions(uint64_t id) {
  BuilderNode node{(id & 1) != 0, id % 7, {}};
  for (uint64_t i = 0; i < 2 + id % 3; ++i) node.trans.push_back({static_cast<uint8_t>(id + i), id * i, id / 3 + i});
  return node;
}
BuilderNode node_of_any_shape(uint64_t id) {
  switch (id % 3) {
    case 0: return node_without_transition(id);
    case 1: return node_with_one_transition(id);
    default: return node_with_transitions(id);
  }
}

// The registry answered as the reference did: the same node found, or a
// miss on both sides, whose cells then get the same new address.
void expect_same_answer(const Registry::Lookup& got, const Registry::Lookup& want, uint64_t& next_addr, int i) {
  ASSERT_EQ(got.found, want.found) << i;
  ASSERT_EQ(got.addr == nullptr, want.addr == nullptr) << i;
  if (got.addr != nullptr) {
    *got.addr = next_addr;
    *want.addr = next_addr;
    ++next_addr;
  }
}

// Sparse buckets made on demand answer exactly as the full table would, hits,
// misses and least-recently-used evictions alike, over enough nodes to reach
// almost every bucket (and so to move the bucket table through all its
// doublings and then into the plain array).
TEST(FstRegistry, AnswersLikeTheFullTable) {
  for (BuilderNode (*make)(uint64_t) :
       {node_with_one_transition, node_without_transition, node_with_transitions, node_of_any_shape}) {
    Registry registry;
    DenseRegistry reference;
    std::mt19937_64 rng(7);
    uint64_t next_addr = 100;
    for (int i = 0; i < 200'000; ++i) {
      // Few distinct nodes early (many hits), more later (evictions).
      const uint64_t range = i < 50'000 ? 3'000 : 60'000;
      const uint64_t id = rng() % range;
      BuilderNode node = make(id);
      Registry::Lookup got = registry.find(node);
      ASSERT_NO_FATAL_FAILURE(expect_same_answer(got, reference.find(node), next_addr, i));
    }
    EXPECT_GT(registry.num_buckets_made(), Registry::TABLE_SIZE * 9 / 10);
    EXPECT_LE(registry.num_buckets_made(), Registry::TABLE_SIZE);
  }
}

// The link of a chain (not final, one transition, no final output) may be
// looked up without making its node: the answers are those of the full
// table whichever way each lookup goes, among nodes that differ from a link
// only by being final or having a final output.
TEST(FstRegistry, ChainLinksAnswerAlikeEitherWay) {
  Registry registry;
  DenseRegistry reference;
  std::mt19937_64 rng(5);
  uint64_t next_addr = 100;
  for (int i = 0; i < 200'000; ++i) {
    const uint64_t id = rng() % (i < 50'000 ? 2'000 : 40'000);
    BuilderNode node{false, 0, {{static_cast<uint8_t>(id * 7), id % 5 == 0 ? 0 : id, id / 4}}};
    switch (rng() % 4) {
      case 0: node.is_final = true; break;
      case 1: node.final_output = 1 + id % 3; break;
      default: break;
    }
    const bool link = !node.is_final && node.final_output == 0;
    Registry::Lookup got;
    if (link && rng() % 2 == 0) {
      const BuilderTransition& t = node.trans[0];
      ASSERT_EQ(Registry::hash_one(t.input, t.output, t.addr), Registry::hash(node));
      got = registry.find_one(Registry::hash(node), t.input, t.output, t.addr);
    } else {
      got = registry.find(node);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_answer(got, reference.find(node), next_addr, i));
  }
}

// A node known to be new (it leads to the address written last) is recorded
// without a lookup: the registry must then answer as if it had been looked
// up and missed, for chain links and for other shapes alike.
TEST(FstRegistry, RecordingANewNodeIsAMissedLookup) {
  Registry registry;
  DenseRegistry reference;
  std::mt19937_64 rng(9);
  uint64_t next_addr = 100;
  for (int i = 0; i < 100'000; ++i) {
    const uint64_t id = rng() % 5'000;
    const bool fresh = rng() % 3 == 0;
    // A fresh node leads to the last address given out; others to older ones.
    const uint64_t target = fresh ? next_addr - 1 : 50 + id % 40;
    BuilderNode node = rng() % 2 == 0
                           ? BuilderNode{false, 0, {{static_cast<uint8_t>(id), id % 3, target}}}
                           : BuilderNode{id % 2 == 0, id % 4, {{'a', 1, 7}, {static_cast<uint8_t>(id), 0, target}}};
    Registry::Lookup want = reference.find(node);
    Registry::Lookup got;
    if (fresh) {
      const bool link = node.trans.size() == 1;
      const BuilderTransition& t = node.trans[0];
      got.addr = link ? registry.add_one(Registry::hash(node), t.input, t.output, t.addr)
                      : registry.add(Registry::hash(node), node);
    } else {
      got = registry.find(node);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_answer(got, want, next_addr, i));
  }
}

// The hash's last step multiplies by an odd number, which can be undone: so
// `other` can be given a last value (its last transition's address, or its
// final output without transitions) that makes its hash equal to `node`'s.
BuilderNode with_hash_of(const BuilderNode& node, BuilderNode other) {
  constexpr uint64_t PRIME = 0x100000001b3;
  uint64_t inverse = PRIME;
  for (int i = 0; i < 6; ++i) inverse *= 2 - PRIME * inverse;
  uint64_t& last = other.trans.empty() ? other.final_output : other.trans.back().addr;
  last = 0;
  last = (Registry::hash(node) * inverse) ^ (Registry::hash(other) * inverse);
  return other;
}

// Different nodes with equal hashes are told apart, whether held in the cell
// or beside it, and telling them apart keeps the first one found.
TEST(FstRegistry, NodesWithEqualHashesAreToldApart) {
  const BuilderNode one{false, 0, {{'a', 5, 9}}};
  const BuilderNode wide{false, 0, {{'a', 5, 9}, {'b', 0, 4}, {'c', 1, 2}}};
  const struct {
    BuilderNode node;
    BuilderNode other;
  } cases[] = {
      {BuilderNode{false, 3, {}}, BuilderNode{true, 0, {}}},
      {one, BuilderNode{false, 0, {{'b', 5, 0}}}},
      {one, BuilderNode{false, 0, {{'a', 6, 0}}}},
      {one, BuilderNode{false, 1, {{'a', 5, 0}}}},
      {one, BuilderNode{false, 0, {{'a', 5, 9}, {'b', 0, 0}}}},
      {wide, BuilderNode{false, 0, {{'a', 5, 9}, {'x', 0, 4}, {'c', 1, 0}}}},
      {wide, BuilderNode{false, 0, {{'a', 5, 9}, {'b', 0, 4}, {'c', 2, 0}}}},
      {wide, BuilderNode{false, 0, {{'a', 5, 9}, {'b', 0, 4}}}},
  };
  for (const auto& c : cases) {
    const BuilderNode other = with_hash_of(c.node, c.other);
    ASSERT_EQ(Registry::hash(other), Registry::hash(c.node));
    ASSERT_NE(other, c.node);
    Registry registry;
    Registry::Lookup first = registry.find(c.node);
    ASSERT_NE(first.addr, nullptr);
    *first.addr = 10;
    Registry::Lookup second = registry.find(other);
    EXPECT_EQ(second.found, NONE_ADDRESS);
    ASSERT_NE(second.addr, nullptr);
    *second.addr = 20;
    EXPECT_EQ(registry.find(c.node).found, 10u);
    EXPECT_EQ(registry.find(other).found, 20u);
  }
}

}  // namespace
}  // namespace lumidex::fst
