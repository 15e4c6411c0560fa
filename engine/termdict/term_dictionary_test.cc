/*
 * Builds term dictionaries in memory, reopens them and compares lookups, streams, searches and
 * merges with a std::map of the same terms. In the plain cases random_terms makes the model,
 * build_section serializes it and open_dict reads the bytes back. Other cases damage a built
 * section or put a hand-made term graph in front of a real term-info store, to show that bad bytes
 * end in an error and that a walk is bounded by the store's term count, not by the graph's footer.
 */
#include "engine/termdict/term_dictionary.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "engine/common/binary_serializable.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/forged_dictionary_test_support.h"
#include "engine/termdict/term_merger.h"

namespace lumidex {
namespace {

using testing_support::forged_keyless_graph;
using testing_support::with_store_of;

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string str_of(std::span<const uint8_t> s) { return std::string(s.begin(), s.end()); }

using Terms = std::map<std::string, TermInfo>;

// The section is the term graph, the term-info store, then the store's length as a u64. The
// builder needs keys in ascending byte order, each followed by its value; std::map supplies that
// order because std::string compares chars as unsigned bytes.
std::vector<uint8_t> build_section(const Terms& terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, info] : terms) {
    EXPECT_TRUE(builder->insert_key(bytes_of(key)).has_value());
    builder->insert_value(info);
  }
  EXPECT_TRUE(builder->finish().has_value());
  return *out;
}

// The bytes are copied, so callers may pass a temporary, as in open_dict(build_section(terms)).
TermDictionary open_dict(const std::vector<uint8_t>& bytes) {
  auto dict = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(bytes))));
  EXPECT_TRUE(dict.has_value()) << dict.error().debug();
  return std::move(*dict);
}

// Joins one to five parts per key. A repeated key lands on the same map entry, so the loop runs
// until there are `n` distinct ones. No part contains a 'z', which leaves "zzz" free as an absent
// key.
Terms random_terms(std::mt19937_64& rng, size_t n) {
  Terms terms;
  const char* parts[] = {"s3", "log", "bucket", "-", "2024", "img", "a", "\xc3\xa9"};
  while (terms.size() < n) {
    std::string key;
    for (int i = rng() % 5; i >= 0; --i) key += parts[rng() % std::size(parts)];
    terms[key] = {};
  }
  // Ranges are handed out once the keys are sorted, back to back in term order. Inside a block the
  // store reads an entry's end from the next entry's start, so a gap between two terms would not
  // come back as written.
  uint64_t postings = 0, positions = 0;
  for (auto& [key, info] : terms) {
    uint64_t pl = rng() % 300, ql = rng() % 2 ? 0 : rng() % 900;
    info = TermInfo{static_cast<uint32_t>(1 + rng() % 40), {postings, postings + pl}, {positions, positions + ql}};
    postings += pl;
    positions += ql;
  }
  return terms;
}

TEST(TermDictionary, EmptyDictionaryIs59Bytes) {
  auto bytes = build_section({});
  // 35 bytes of empty graph, 16 of store header and 8 of store length. A mismatch must stop the
  // test here, since the comparison below reads 24 bytes from offset 35.
  ASSERT_EQ(bytes.size(), 59u);
  std::vector<uint8_t> store_and_len;
  binary::put_le<uint64_t>(store_and_len, 0);   // M
  binary::put_le<uint64_t>(store_and_len, 0);   // terms
  binary::put_le<uint64_t>(store_and_len, 16);  // S
  EXPECT_TRUE(std::equal(store_and_len.begin(), store_and_len.end(), bytes.begin() + 35));
  TermDictionary empty = TermDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  EXPECT_EQ(empty.fst().as_bytes().len(), 35u);
  EXPECT_EQ(empty.get(bytes_of("")).value(), std::nullopt);
  TermStreamer all = empty.stream();
  EXPECT_FALSE(all.advance());
}

TEST(TermDictionary, LookupsAndStreamsOverRandomTerms) {
  std::mt19937_64 rng(3);
  // The store packs 256 terms per block: 256 fills one, 257 opens a second with a single term, and
  // 1000 takes four.
  for (size_t n : {1u, 2u, 256u, 257u, 1000u}) {
    Terms terms = random_terms(rng, n);
    TermDictionary dict = open_dict(build_section(terms));
    ASSERT_EQ(dict.num_terms(), n);
    uint64_t ord = 0;
    for (const auto& [key, info] : terms) {
      ASSERT_EQ(dict.term_ord(bytes_of(key)).value(), std::optional<uint64_t>(ord++));
      ASSERT_EQ(dict.get(bytes_of(key)).value(), std::optional<TermInfo>(info));
    }
    EXPECT_EQ(dict.get(bytes_of("zzz")).value(), std::nullopt);
    TermStreamer all = dict.stream();
    ord = 0;
    for (const auto& [key, info] : terms) {
      ASSERT_TRUE(all.advance());
      ASSERT_EQ(str_of(all.key()), key);
      ASSERT_EQ(all.term_ord(), ord++);
      ASSERT_EQ(all.value().value(), info);
    }
    EXPECT_FALSE(all.advance());
    // advance() returns false both at the end and on an error, so the error has to be asked for
    // separately.
    EXPECT_FALSE(all.error().has_value());
    TermStreamer logs = dict.search(std::make_shared<PrefixAutomaton>(bytes_of("log")));
    for (const auto& [key, info] : terms) {
      if (!key.starts_with("log")) continue;
      ASSERT_TRUE(logs.advance());
      ASSERT_EQ(str_of(logs.key()), key);
    }
    EXPECT_FALSE(logs.advance());
    TermStreamer range = dict.range(Bound::included(bytes_of("b")), Bound::excluded(bytes_of("l")));
    // The excluded bound "l" sorts before "log", so just the keys starting with "bucket" or "img"
    // are in range; with few terms there may be none.
    for (auto it = terms.lower_bound("b"); it != terms.lower_bound("l"); ++it) {
      ASSERT_TRUE(range.advance());
      ASSERT_EQ(str_of(range.key()), it->first);
    }
    EXPECT_FALSE(range.advance());
  }
}

TEST(TermDictionary, OutOfOrderAndDuplicateTermsFail) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  ASSERT_TRUE(builder->insert_key(bytes_of("c")).has_value());
  auto earlier = builder->insert_key(bytes_of("b"));
  ASSERT_FALSE(earlier.has_value());
  EXPECT_EQ(earlier.error().kind, IoErrorKind::Other);
  EXPECT_THAT(earlier.error().message, ::testing::StartsWith("Error inserting out-of-order key: b."));
  // The refused "b" has not replaced "c" as the last key, so a second "c" is a duplicate, not out
  // of order.
  auto twice = builder->insert_key(bytes_of("c"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "Error inserting duplicate key: c");
}

TEST(TermDictionary, FinishWithoutOneValuePerKeyIsAProgrammingError) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  ASSERT_TRUE(builder->insert_key(bytes_of("a")).has_value());
  // EXPECT_DEATH runs finish() in a child process, so the stop does not end the test run.
  EXPECT_DEATH((void)builder->finish(), ::testing::HasSubstr("every term needs exactly one TermInfo"));
}

TEST(TermDictionary, BadSectionsFailCleanly) {
  std::mt19937_64 rng(4);
  auto good = build_section(random_terms(rng, 40));
  // Fewer than 8 bytes cannot hold the store length that closes a section.
  for (size_t len = 0; len < 8; ++len) {
    auto r = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(good.data(), len))));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().io_error().message, "failed to fill whole buffer");
  }
  auto huge = good;
  // The last 8 bytes are the store length; all ones claim a store of UINT64_MAX bytes.
  std::fill(huge.end() - 8, huge.end(), 0xFF);
  auto r = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(huge))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), LumidexError::Kind::DataCorruption);
  auto not_fst = good;
  not_fst[0] = 9;
  r = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(not_fst))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().io_error().message, "Fst data is corrupted: Version { expected: 2, got: 9 }");
  // Every truncation and every byte flipped: errors or short streams only.
  for (size_t at = 0; at < good.size(); ++at) {
    // Each byte in turn is overwritten with these values. Where it already holds the value the
    // section stays intact, so the loop cannot demand a failure.
    for (uint8_t v : {0x00, 0x41, 0xFF}) {
      auto bytes = good;
      bytes[at] = v;
      auto dict = TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(bytes))));
      // Damage that open() does not notice goes on to a lookup and a full walk. Their results are
      // ignored: what counts is that they return.
      if (!dict) continue;
      (void)dict->get(bytes_of("s3log"));
      TermStreamer all = dict->stream();
      size_t steps = 0;
      while (all.advance()) {
        (void)all.value();
        // The undamaged section has 40 terms, so 1000 is a loose ceiling that catches a runaway
        // walk.
        ASSERT_LT(++steps, 1000u);
      }
    }
  }
}

// Regression: k nodes that each lead twice to the next one spell 2^k keys in
// a few bytes. With a footer that claims them all, only the term-info store
// (one entry here) tells the walk to stop.
TEST(TermDictionary, ForgedSharedNodesStopAtTheTermInfoCount) {
  constexpr int k = 40;
  std::vector<uint8_t> fst = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint64_t root = 0;
  for (int i = 0; i < k; ++i) {
    // Two transitions 'a' and 'b', one-byte deltas, no outputs, not final;
    // the first node leads to the empty final node (delta 0).
    uint8_t delta = i == 0 ? 0 : 1;
    // A node's address is that of its last byte, and a delta counts back from its first byte. With
    // delta 1 both transitions therefore lead to the byte just before this node, which is the end
    // of the previous one.
    for (uint8_t b : {delta, delta, uint8_t{'b'}, uint8_t{'a'}, uint8_t{0x10}, uint8_t{0x02}}) fst.push_back(b);
    // The last node written becomes the root: 40 nodes of 6 bytes after a 16-byte header put it at
    // 16 + 240 - 1 = 255.
    root = fst.size() - 1;
  }
  binary::put_le<uint64_t>(fst, uint64_t{1} << k);
  binary::put_le<uint64_t>(fst, root);

  // The store of a real one-term dictionary, then its length.
  auto one_term = build_section({{"a", TermInfo{1, {0, 5}, {0, 0}}}});
  uint64_t store_len = 0;
  std::memcpy(&store_len, one_term.data() + one_term.size() - 8, 8);
  std::vector<uint8_t> section = fst;
  // Copies the store together with its trailing length, so the real one-term store now closes the
  // forged section.
  section.insert(section.end(), one_term.end() - 8 - static_cast<long>(store_len), one_term.end());

  TermDictionary dict = open_dict(section);
  // The prefix "ab" still leaves 2^38 matching keys, so the search needs the same stop as the full
  // stream.
  for (auto stream : {dict.stream(), dict.search(std::make_shared<PrefixAutomaton>(bytes_of("ab")))}) {
    size_t yielded = 0;
    while (stream.advance()) ASSERT_LE(++yielded, 1u);
    ASSERT_TRUE(stream.error().has_value());
    EXPECT_EQ(stream.error()->kind(), LumidexError::Kind::DataCorruption);
    EXPECT_THAT(stream.error()->display(), ::testing::HasSubstr("spells more terms than its 1 term infos"));
  }
}

// Before walks were bounded this dictionary kept a search busy for hours
// (2^40 paths, none of them a key); now every walk over it ends at once with
// a data-corruption error, whatever the footer claims.
TEST(TermDictionary, ForgedGraphWithoutKeysEndsTheWalkWithAnError) {
  constexpr int depth = 40;
  for (uint64_t footer_keys : {uint64_t{1}, uint64_t{1} << depth, UINT64_MAX}) {
    for (size_t num_terms : {size_t{1}, size_t{300}}) {
      TermDictionary dict = open_dict(with_store_of(forged_keyless_graph(depth, footer_keys), num_terms));
      const WalkLimit limit = dict.walk_limit();
      // The key limit follows the store's term count, whatever the footer claims.
      EXPECT_EQ(limit.keys, num_terms);
      for (auto stream : {dict.stream(), dict.search(std::make_shared<AlwaysMatch>()),
                          dict.search(std::make_shared<PrefixAutomaton>(bytes_of("abab")))}) {
        EXPECT_FALSE(stream.advance());
        ASSERT_TRUE(stream.error().has_value());
        EXPECT_EQ(stream.error()->kind(), LumidexError::Kind::DataCorruption);
        EXPECT_THAT(stream.error()->display(),
                    ::testing::HasSubstr(fmt::format("more paths than its {} terms can make", num_terms)));
        // (terms + 1) * (root address + 1) nodes at most.
        EXPECT_LE(stream.nodes_visited(), (num_terms + 1) * (6 * depth + 19));
      }
    }
  }
}

// An honest dictionary is never cut short: a full walk decodes at most one
// node per prefix of a term, well inside the bound.
TEST(TermDictionary, HonestWalksStayInsideTheBound) {
  std::mt19937_64 rng(23);
  for (size_t n : {1, 2, 255, 256, 257, 3000}) {
    Terms terms = random_terms(rng, n);
    TermDictionary dict = open_dict(build_section(terms));
    TermStreamer all = dict.stream();
    size_t prefix_bytes = 0;
    size_t count = 0;
    while (all.advance()) {
      prefix_bytes += all.key().size();
      ++count;
    }
    EXPECT_FALSE(all.error().has_value()) << all.error()->display();
    EXPECT_EQ(count, n);
    // The extra one is the root, for the empty prefix. For the terms "a" and "as3" the bound is 1
    // + 3 + 1 = 5, while the prefixes "", "a", "as" and "as3" need at most 4 nodes.
    EXPECT_LE(all.nodes_visited(), prefix_bytes + 1);
  }
}

TEST(TermMerger, EachTermOnceWithItsSegmentsOrdinals) {
  std::mt19937_64 rng(5);
  Terms pool = random_terms(rng, 200);
  std::vector<Terms> segments(3);
  for (const auto& [key, info] : pool) {
    for (auto& seg : segments) {
      // Terms left out of a segment leave gaps between its ranges, so the stored infos need not
      // read back unchanged; the test compares keys and ordinals alone.
      if (rng() % 2) seg[key] = info;
    }
  }
  std::vector<TermDictionary> dicts;
  std::vector<TermStreamer> streams;
  for (const auto& seg : segments) dicts.push_back(open_dict(build_section(seg)));
  // Streams are taken once `dicts` has stopped growing, so no dictionary moves after a stream was
  // made from it.
  for (const auto& dict : dicts) streams.push_back(dict.stream());
  std::map<std::string, std::vector<SegmentTermOrd>> expected;
  for (size_t s = 0; s < segments.size(); ++s) {
    uint64_t ord = 0;
    // Segments are visited in ascending order, which is also the order the merger must report. A
    // term at ordinal 4 of segment 0 and ordinal 1 of segment 2 expects {0, 4}, {2, 1}.
    for (const auto& [key, info] : segments[s]) expected[key].push_back({s, ord++});
  }
  TermMerger merger(std::move(streams));
  auto it = expected.begin();
  while (merger.advance()) {
    ASSERT_NE(it, expected.end());
    ASSERT_EQ(str_of(merger.key()), it->first);
    ASSERT_EQ(std::vector<SegmentTermOrd>(merger.segment_ords().begin(), merger.segment_ords().end()), it->second);
    ++it;
  }
  EXPECT_EQ(it, expected.end());
  EXPECT_FALSE(merger.error().has_value());
}

}  // namespace
}  // namespace lumidex
