/*
 * Checks the term hash table from outside: table sizing and growth, ids and iteration order, the
 * stored key record, and probing under forced collisions. Most tests go through one counting
 * helper, so a stored value tells how many times its key was found again rather than inserted
 * twice. Expected ids are insertion ranks, which lets a returned id double as an index into the
 * keys a test added.
 */
#include "engine/postings/term_hashmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumidex {
namespace {

std::string key_of(const TermHashMap::Entry& e) { return std::string(e.key.begin(), e.key.end()); }

// Counts occurrences: the value is a plain counter.
UnorderedTermId add(TermHashMap& map, std::string_view key) {
  // A null pointer means the key is new, so its count starts at 1. The explicit uint32_t fixes the
  // size of the stored value, and later reads of it must use the same type.
  return map.mutate_or_create<uint32_t>(key, [](const uint32_t* v) { return v ? *v + 1 : 1u; });
}

TEST(MurmurHash2Test, KnownValues) {
  // The seeded state of an empty key, mixed: h = seed; h ^= h >> 13; h *= M; h ^= h >> 15.
  uint32_t h = TERM_HASH_SEED;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  EXPECT_EQ(murmurhash2({}), h);
  // Reference values of MurmurHash2 with seed 0.
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  // With seed 0 and no input the state is 0, and the final shifts and multiplication leave it 0.
  EXPECT_EQ(murmurhash2({}, 0), 0u);
  EXPECT_NE(murmurhash2(bytes("abc")), murmurhash2(bytes("abd")));
}

TEST(TermHashMapTest, TableLengthIsTheLargestPowerOfTwoNotAboveTheRequest) {
  // Slots are picked with the mask len - 1, which needs a power of two; 1000 lies between 512 and
  // 1024 and is rounded down.
  EXPECT_EQ(TermHashMap(1000).table_len(), 512u);
  EXPECT_EQ(TermHashMap(1024).table_len(), 1024u);
  EXPECT_EQ(TermHashMap(1).table_len(), 1u);
  EXPECT_EQ(TermHashMap(1024).mem_usage(), 1024u * 16);
}

TEST(TermHashMapDeathTest, ZeroSizeAndOverlongKeysAreProgrammingErrors) {
  EXPECT_DEATH(TermHashMap(0), ::testing::HasSubstr("assertion failed: table_size > 0"));
  TermHashMap map(4);
  // 65536 is the first length that a u16 length field cannot hold. The death check runs its
  // statement in a child process, so the map here stays empty.
  std::string too_long(65536, 'x');
  EXPECT_DEATH(add(map, too_long), ::testing::HasSubstr("key longer than 65535 bytes"));
}

TEST(TermHashMapTest, IdsAreInsertionRanksAndIterationFollowsInsertion) {
  TermHashMap map(16);
  EXPECT_EQ(add(map, "b"), 0u);
  EXPECT_EQ(add(map, "a"), 1u);
  // A repeated key returns its first id and leaves the length at 2; only its value changes.
  EXPECT_EQ(add(map, "b"), 0u);
  EXPECT_EQ(map.len(), 2u);
  auto it = map.iter();
  auto first = it.next();
  auto second = it.next();
  // Both entries are dereferenced below, so the test has to stop here if either is absent.
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(key_of(*first), "b");
  EXPECT_EQ(first->unordered_term_id, 0u);
  EXPECT_EQ(map.read_value<uint32_t>(first->value_addr), 2u);
  EXPECT_EQ(key_of(*second), "a");
  EXPECT_EQ(map.read_value<uint32_t>(second->value_addr), 1u);
}

TEST(TermHashMapTest, GrowsWhenAThirdFullAtTheStartOfTheCall) {
  TermHashMap map(1024);
  for (int i = 0; i < 341; ++i) add(map, "k" + std::to_string(i));
  add(map, "k0");  // 341 occupied: 1024 >= 1023, no growth, even for a known key
  EXPECT_EQ(map.table_len(), 1024u);
  // The check sees the 341 keys present before the call, so this insertion passes a third of the
  // table without growing it; the next call pays for that.
  add(map, "k341");
  EXPECT_EQ(map.table_len(), 1024u);
  add(map, "k0");  // 342 occupied: 1024 < 1026, grows before anything else
  EXPECT_EQ(map.table_len(), 2048u);
  EXPECT_EQ(map.mem_usage(), 2048u * 16);
}

TEST(TermHashMapTest, ManyKeysKeepIdsValuesAndOrderAcrossGrowths) {
  // Starting from a single slot forces the most doublings. The first key fills the table
  // completely, and the second call grows it before probing, so the probe still finds an empty
  // slot.
  TermHashMap map(1);
  constexpr int N = 20000;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < N; ++i) {
      EXPECT_EQ(add(map, "term" + std::to_string(i)), static_cast<UnorderedTermId>(i));
    }
  }
  EXPECT_EQ(map.len(), static_cast<size_t>(N));
  // The later rounds run the growth check with all 20000 keys present, so the table must reach
  // 60000 slots; doubling from 1 gives 65536.
  EXPECT_GE(map.table_len(), 3u * N);
  std::vector<std::string> keys;
  map.for_each([&](const TermHashMap::Entry& e) {
    EXPECT_EQ(map.read_value<uint32_t>(e.value_addr), 3u);
    EXPECT_EQ(key_of(e), "term" + std::to_string(e.unordered_term_id));
    keys.push_back(key_of(e));
  });
  ASSERT_EQ(keys.size(), static_cast<size_t>(N));
  EXPECT_EQ(keys.front(), "term0");
  EXPECT_EQ(keys.back(), "term" + std::to_string(N - 1));
}

TEST(TermHashMapTest, KeysOfEveryLengthUpToTheLengthFieldLimit) {
  TermHashMap map(8);
  std::string longest(65535, 'x');
  std::string empty;
  EXPECT_EQ(add(map, longest), 0u);
  // The empty key is an ordinary key with its own id, stored as a zero length followed directly by
  // the value.
  EXPECT_EQ(add(map, empty), 1u);
  EXPECT_EQ(add(map, longest), 0u);
  auto first = map.iter().next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key.size(), 65535u);
  EXPECT_EQ(map.read_value<uint32_t>(first->value_addr), 2u);
  // The stored record: u16 LE length, key, value.
  auto header = map.heap().slice(first->value_addr - 65535 - 2, 2);
  EXPECT_EQ(header[0], 0xFF);
  EXPECT_EQ(header[1], 0xFF);
}

TEST(TermHashMapTest, ValuesOfDifferentSizesShareOneTable) {
  struct Big {
    uint64_t a, b, c, d, e;
  };
  TermHashMap map(8);
  // The explicit length 5 keeps the embedded zero bytes, at which a plain C string would end. The
  // record does not store the value's size, so each key must be used with the same type every
  // time.
  map.mutate_or_create<Big>(std::string_view("\x00\x00\x00\x01s", 5), [](const Big* v) {
    return v ? Big{v->a + 1, 0, 0, 0, 9} : Big{1, 0, 0, 0, 9};
  });
  map.mutate_or_create<uint32_t>(std::string_view("\x00\x00\x00\x02s", 5), [](const uint32_t*) { return 7u; });
  map.mutate_or_create<Big>(std::string_view("\x00\x00\x00\x01s", 5), [](const Big* v) {
    EXPECT_NE(v, nullptr);
    return Big{v->a + 1, 0, 0, 0, v->e};
  });
  auto it = map.iter();
  auto big = it.next();
  auto small = it.next();
  EXPECT_EQ(map.read_value<Big>(big->value_addr).a, 2u);
  EXPECT_EQ(map.read_value<Big>(big->value_addr).e, 9u);
  EXPECT_EQ(map.read_value<uint32_t>(small->value_addr), 7u);
}

// Keys given their hash by the caller: a cluster of equal hashes whose probe
// runs past the table's end and wraps to its start must survive growths
// (which walk the old table front to back, so wrapped keys come first), and
// prefetch hints on any hash change nothing.
TEST(TermHashMapTest, CollidingHashesThatWrapPastTheEndSurviveGrowth) {
  struct Case {
    const char* name;
    std::vector<uint32_t> hashes;  // one cluster of keys per hash
  };
  const std::vector<Case> cases = {
      {"one cluster wrapping the end", {0xFFFFFFFEu}},
      {"a wrapping cluster meeting one at the start", {0xFFFFFFFFu, 0u, 1u}},
      {"clusters spread over the table", {5u, 0x80000005u, 0xFFFFFFF0u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermHashMap map(8);
    map.prefetch_slot(0);
    map.prefetch_key(0xFFFFFFFFu);
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (int i = 0; i < 40; ++i) {
      for (uint32_t hash : c.hashes) keys.emplace_back("k" + std::to_string(hash) + "_" + std::to_string(i), hash);
    }
    auto add_hashed = [&](const std::string& key, uint32_t hash) {
      map.prefetch_slot(hash);
      map.prefetch_key(hash);
      return map.mutate_or_create_hashed<uint32_t>(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                                   hash, [](const uint32_t* v) { return v ? *v + 1 : 1u; });
    };
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(add_hashed(keys[i].first, keys[i].second), i);
    EXPECT_GT(map.table_len(), 8u);
    // Looking keys up in reverse must return the same ids and create nothing. The test in i-- > 0
    // happens before the decrement, so index 0 is included without the unsigned counter wrapping
    // into the body.
    for (size_t i = keys.size(); i-- > 0;) EXPECT_EQ(add_hashed(keys[i].first, keys[i].second), i);
    size_t seen = 0;
    map.for_each([&](const TermHashMap::Entry& e) {
      // A failed assertion leaves only this call of the lambda, and the count checked after the
      // loop then falls short as well.
      ASSERT_LT(e.unordered_term_id, keys.size());
      EXPECT_EQ(key_of(e), keys[e.unordered_term_id].first);
      EXPECT_EQ(map.read_value<uint32_t>(e.value_addr), 2u);
      ++seen;
    });
    EXPECT_EQ(seen, keys.size());
  }
}

}  // namespace
}  // namespace lumidex
