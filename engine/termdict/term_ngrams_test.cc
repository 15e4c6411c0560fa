#include "engine/termdict/term_ngrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/common/vint.h"
#include "engine/termdict/bitpacking.h"

namespace lumidex {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> build(const std::vector<std::string>& terms) {
  TermNgramsWriter writer;
  for (const std::string& term : terms) writer.add_term(bytes_of(term));
  auto bytes = std::move(writer).serialize();
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

// `count` distinct terms in byte order, each of 1 to `max_len` bytes drawn
// from `alphabet`, the same for the same seed.
std::vector<std::string> random_terms(unsigned seed, size_t count, std::string_view alphabet, int max_len) {
  std::mt19937 rng(seed);
  std::set<std::string> sorted;
  while (sorted.size() < count) {
    std::string term;
    for (int len = 1 + static_cast<int>(rng() % max_len); len > 0; --len) term += alphabet[rng() % alphabet.size()];
    sorted.insert(term);
  }
  return {sorted.begin(), sorted.end()};
}

TermNgrams open(const std::vector<uint8_t>& bytes) {
  auto ngrams = TermNgrams::open(FileSlice(OwnedBytes::copy_of(bytes)));
  EXPECT_TRUE(ngrams.has_value()) << ngrams.error().debug();
  return *ngrams;
}

Trigram tri(std::string_view text) {
  return make_trigram(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]));
}

std::vector<uint32_t> ordinals(const TermNgrams& ngrams, std::string_view trigram) {
  std::vector<uint32_t> out;
  auto read = ngrams.ordinals(tri(trigram), out);
  EXPECT_TRUE(read.has_value()) << read.error().debug();
  return out;
}

TEST(TermNgrams, ListsTheOrdinalsOfEveryTermHoldingATrigram) {
  // Ordinals: a 0, aaaa 1, ab 2, final 3, finally 4, semifinal 5, zfi 6.
  TermNgrams ngrams = open(build({"a", "aaaa", "ab", "final", "finally", "semifinal", "zfi"}));
  EXPECT_EQ(ngrams.num_terms(), 7u);
  struct Case {
    std::string_view trigram;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"fin", {3, 4, 5}}, {"nal", {3, 4, 5}}, {"lly", {4}}, {"aaa", {1}},  // held twice by "aaaa", listed once
      {"zfi", {6}},                                                        // a whole three-byte term
      {"abc", {}},                                                         // held by no term
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ordinals(ngrams, c.trigram), c.expected) << c.trigram;
    EXPECT_EQ(*ngrams.count(tri(c.trigram)), c.expected.size()) << c.trigram;
  }
  // Terms shorter than three bytes hold no trigram; the table is ascending.
  std::vector<Trigram> expected;
  for (std::string_view t : {"aaa", "all", "emi", "fin", "ifi", "ina", "lly", "mif", "nal", "sem", "zfi"}) {
    expected.push_back(tri(t));
  }
  EXPECT_EQ(*ngrams.trigrams(), expected);
  EXPECT_EQ(ngrams.num_trigrams(), expected.size());
}

// Every trigram of the terms with the ordinals of the terms holding it, in
// order, each once.
std::map<Trigram, std::vector<uint32_t>> brute_force_lists(const std::vector<std::string>& terms) {
  std::map<Trigram, std::vector<uint32_t>> lists;
  for (uint32_t ord = 0; ord < terms.size(); ++ord) {
    for (size_t i = 0; i + 3 <= terms[ord].size(); ++i) {
      auto& list = lists[tri(std::string_view(terms[ord]).substr(i, 3))];
      if (list.empty() || list.back() != ord) list.push_back(ord);
    }
  }
  return lists;
}

TEST(TermNgrams, LongListsSpanSeveralBlocksAndMatchABruteForce) {
  // Three letters: 27 trigrams, each held by hundreds of terms.
  const std::vector<std::string> terms = random_terms(3, 3000, "ab0", 10);
  const std::map<Trigram, std::vector<uint32_t>> expected = brute_force_lists(terms);
  TermNgrams ngrams = open(build(terms));
  EXPECT_EQ(ngrams.num_trigrams(), expected.size());
  size_t longest = 0;
  for (const auto& [trigram, list] : expected) {
    std::vector<uint32_t> got;
    ASSERT_TRUE(ngrams.ordinals(trigram, got).has_value());
    EXPECT_EQ(got, list);
    longest = std::max(longest, list.size());
  }
  EXPECT_GT(longest, 2 * TermNgramsWriter::BLOCK_LEN);
}

// Small tables (a one-record segment's) are sorted another way than large
// ones: every size around the switch must list what a brute force lists.
TEST(TermNgrams, EverySizeMatchesABruteForce) {
  struct Case {
    unsigned seed;
    size_t count;
    std::string_view alphabet;
  };
  for (const Case& c : {Case{11, 1, "ab0"}, Case{12, 8, "abc0-"}, Case{13, 60, "ab0"}, Case{14, 120, "a0"},
                        Case{15, 140, "xyz.-/"}, Case{16, 400, "ab0"}}) {
    const std::vector<std::string> terms = random_terms(c.seed, c.count, c.alphabet, 10);
    const std::map<Trigram, std::vector<uint32_t>> expected = brute_force_lists(terms);
    TermNgrams ngrams = open(build(terms));
    EXPECT_EQ(ngrams.num_trigrams(), expected.size()) << c.count;
    std::vector<Trigram> trigrams;
    for (const auto& [trigram, list] : expected) {
      trigrams.push_back(trigram);
      std::vector<uint32_t> got;
      ASSERT_TRUE(ngrams.ordinals(trigram, got).has_value());
      EXPECT_EQ(got, list) << c.count;
    }
    EXPECT_EQ(*ngrams.trigrams(), trigrams) << c.count;
  }
}

// The section as its layout describes it, list values packed by the
// bit packer a value at a time: the writer's bytes, for lists of every
// block shape (one value, a block and one, widths from 0 up).
TEST(TermNgrams, BytesFollowTheLayoutPackedValueByValue) {
  auto put = [](std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  std::vector<std::vector<std::string>> cases = {
      {"abc"}, {"aaaaaa", "xyz"}, random_terms(31, 3000, "ab0", 10), random_terms(32, 700, "abcdefghij", 6)};
  // 129 consecutive terms holding "zzz": a full block of width 0, then one value.
  cases.emplace_back();
  for (int i = 0; i < 129; ++i) cases.back().push_back("zzz" + std::to_string(1000 + i));
  for (const std::vector<std::string>& terms : cases) {
    std::vector<uint8_t> expected, table;
    uint32_t num_trigrams = 0;
    for (const auto& [trigram, list] : brute_force_lists(terms)) {
      put(table, trigram, 4);
      put(table, expected.size(), 4);
      ++num_trigrams;
      VInt::serialize_into_vec(list.size(), expected);
      int64_t previous = -1;
      for (size_t start = 0; start < list.size(); start += TermNgramsWriter::BLOCK_LEN) {
        const size_t end = std::min(list.size(), start + TermNgramsWriter::BLOCK_LEN);
        uint32_t largest = 0;
        for (size_t i = start; i < end; ++i) {
          largest = std::max(largest, static_cast<uint32_t>(list[i] - (i == start ? previous : list[i - 1]) - 1));
        }
        const uint8_t width = termdict::compute_num_bits(largest);
        expected.push_back(width);
        termdict::BitPacker packer;
        for (size_t i = start; i < end; ++i) {
          packer.write(static_cast<uint64_t>(list[i] - previous - 1), width, expected);
          previous = list[i];
        }
        packer.flush(expected);
      }
    }
    expected.insert(expected.end(), table.begin(), table.end());
    put(expected, terms.size(), 8);
    put(expected, num_trigrams, 4);
    EXPECT_EQ(build(terms), expected) << terms.size() << " terms";
  }
}

TEST(TermNgrams, AFieldWithoutTrigramsHasAnEmptyTable) {
  TermNgrams ngrams = open(build({"a", "bc"}));
  EXPECT_EQ(ngrams.num_terms(), 2u);
  EXPECT_EQ(ngrams.num_trigrams(), 0u);
  EXPECT_TRUE(ordinals(ngrams, "abc").empty());
}

std::vector<uint8_t> build_with_facts(const std::vector<std::string>& terms, bool stored_text_gives_terms) {
  TermNgramsWriter writer;
  writer.record_facts(stored_text_gives_terms);
  for (const std::string& term : terms) writer.add_term(bytes_of(term));
  auto bytes = std::move(writer).serialize();
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

// The facts take the count's top byte: a section that records none keeps
// the bytes it always had, one that records them says what its terms are,
// and a top byte of an unknown kind is read as knowing nothing.
TEST(TermNgrams, FactsAboutTheTermsRideInTheCountsTopByte) {
  const std::vector<std::string> ascii = {"abc", "final", "x"};
  const std::vector<std::string> scripts = {"café", "x", "отчёт", "写真", "🎉"};
  const std::vector<std::string> broken = {"ab\xff", "caf\xc3", "ok"};
  struct Case {
    std::vector<std::string> terms;
    std::optional<bool> stored_text_gives_terms;  // nothing: no facts recorded
    bool utf8, stored;
  };
  const Case cases[] = {
      {ascii, std::nullopt, false, false}, {ascii, true, true, true},   {scripts, true, true, true},
      {scripts, false, true, false},       {broken, true, false, true}, {{}, true, true, true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes =
        c.stored_text_gives_terms ? build_with_facts(c.terms, *c.stored_text_gives_terms) : build(c.terms);
    TermNgrams ngrams = open(bytes);
    EXPECT_EQ(ngrams.num_terms(), c.terms.size());
    EXPECT_EQ(ngrams.terms_are_utf8(), c.utf8) << c.terms.size();
    EXPECT_EQ(ngrams.stored_text_gives_terms(), c.stored) << c.terms.size();
    // Only the top byte differs from the section without facts.
    std::vector<uint8_t> plain = build(c.terms);
    ASSERT_EQ(plain.size(), bytes.size());
    plain[plain.size() - 5] = bytes[bytes.size() - 5];
    EXPECT_EQ(plain, bytes);
  }
  for (uint8_t top : {uint8_t{0x83}, uint8_t{0xC3}, uint8_t{0x03}, uint8_t{0xFF}}) {
    std::vector<uint8_t> bytes = build(scripts);
    bytes[bytes.size() - 5] = top;
    TermNgrams ngrams = open(bytes);
    EXPECT_EQ(ngrams.num_terms(), scripts.size());
    EXPECT_EQ(ngrams.terms_are_utf8(), top == 0x83);
    EXPECT_EQ(ngrams.stored_text_gives_terms(), top == 0x83);
  }
}

std::bitset<256> bytes_in(const std::vector<std::string>& terms) {
  std::bitset<256> out;
  for (const std::string& term : terms) {
    if (term.size() < 3) continue;
    for (char c : term) out.set(static_cast<uint8_t>(c));
  }
  return out;
}

// The bound holds every byte of the trigrams; beyond them only bytes lying
// between two third bytes of trigrams that share their first two.
TEST(TermNgrams, ByteBoundHoldsEveryTrigramByte) {
  struct Case {
    std::vector<std::string> terms;
    std::string extra;  // bytes the bound adds to the exact set
  };
  const Case cases[] = {
      {{}, ""},
      {{"ab", "c"}, ""},
      {{"abc"}, ""},
      {{"aba", "abz"}, "cdefghijklmnopqrstuvwxy"},  // `ab` then `a` .. `z`
      {{"abz", "xaa"}, ""},                         // runs of one trigram each
      {{"ab\xc3\xa9", "zz\n"}, ""},
      {{"b\x01\x01", "b\x01\x05"}, "\x02\x03\x04"},
  };
  for (const Case& c : cases) {
    TermNgrams ngrams = open(build(c.terms));
    std::bitset<256> expected = bytes_in(c.terms);
    EXPECT_EQ(ngrams.trigram_bytes(), expected);
    for (char b : c.extra) expected.set(static_cast<uint8_t>(b));
    EXPECT_EQ(ngrams.trigram_byte_bound(), expected) << (c.terms.empty() ? "" : c.terms[0]);
  }
  // Many runs, long ones among them: a superset of the exact bytes.
  const std::vector<std::string> terms = random_terms(5, 5000, "ab0-.\xc3\x80z\n", 12);
  TermNgrams ngrams = open(build(terms));
  const std::bitset<256> exact = bytes_in(terms);
  ASSERT_EQ(ngrams.trigram_bytes(), exact);
  EXPECT_EQ(ngrams.trigram_byte_bound() & exact, exact);
}

TEST(TermNgrams, ByteBoundOfATableOutOfOrderIsTheExactBytes) {
  std::vector<uint8_t> bytes = build({"abc", "abz", "xyz"});
  // The table's first two entries swapped: `abz` now stands before `abc`.
  const size_t table = bytes.size() - 12 - 3 * 8;
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(table),
                   bytes.begin() + static_cast<std::ptrdiff_t>(table + 4),
                   bytes.begin() + static_cast<std::ptrdiff_t>(table + 8));
  TermNgrams ngrams = open(bytes);
  EXPECT_EQ(ngrams.trigram_byte_bound(), ngrams.trigram_bytes());
  EXPECT_EQ(ngrams.trigram_bytes(), bytes_in({"abc", "abz", "xyz"}));
}

// Every cut of a section either fails to open or fails (never crashes) on a
// read; flipped bytes give an error or ordinals below the term count.
TEST(TermNgrams, TruncatedAndDamagedSectionsAreErrorsNotCrashes) {
  std::vector<std::string> terms;
  for (int i = 0; i < 400; ++i) terms.push_back("final" + std::to_string(1000 + i));
  const std::vector<uint8_t> bytes = build(terms);
  auto read_all = [](const std::vector<uint8_t>& data) {
    auto ngrams = TermNgrams::open(FileSlice(OwnedBytes::copy_of(data)));
    if (!ngrams) return;
    for (std::string_view t : {"fin", "nal", "l10", "011", "zzz"}) {
      std::vector<uint32_t> out;
      if (ngrams->ordinals(tri(t), out)) {
        for (uint32_t ord : out) EXPECT_LT(ord, ngrams->num_terms());
      }
      (void)ngrams->count(tri(t));
    }
    auto trigrams = ngrams->trigrams();
    // A damaged table out of order may hide bytes from the bound (as it
    // hides lists from lookups); in order it may not.
    const std::bitset<256> exact = ngrams->trigram_bytes();
    const std::bitset<256> bound = ngrams->trigram_byte_bound();
    if (trigrams && std::is_sorted(trigrams->begin(), trigrams->end())) {
      EXPECT_EQ(bound & exact, exact);
    }
  };
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    read_all(cut);
    if (len < 12) {
      EXPECT_FALSE(TermNgrams::open(FileSlice(OwnedBytes::copy_of(cut))).has_value()) << len;
    }
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> damaged = bytes;
    damaged[i] ^= 0xA5;
    read_all(damaged);
  }
  // A width above 32 bits is refused.
  std::vector<uint8_t> wide = build({"abc"});
  ASSERT_EQ(wide[0], 0x81);  // VInt count 1
  wide[1] = 40;
  std::vector<uint32_t> out;
  EXPECT_FALSE(open(wide).ordinals(tri("abc"), out).has_value());
}

// Sources of a merge: each a sorted set of terms drawn from one vocabulary
// (so that terms recur across sources), some sources empty; the merged
// terms are their union, of which a random share is dropped.
struct MergeCase {
  unsigned seed;
  size_t num_sources;
  size_t vocabulary;
  std::string_view alphabet;
  int max_len;
  unsigned drop_percent;
};

// The section the merger builds from the sources' sections, and the one the
// writer builds from the kept merged terms: the same bytes.
void expect_merge_equals_rebuild(const MergeCase& c) {
  SCOPED_TRACE(testing::Message() << "seed " << c.seed);
  std::mt19937 rng(c.seed);
  const std::vector<std::string> vocabulary = random_terms(c.seed, c.vocabulary, c.alphabet, c.max_len);
  std::vector<std::vector<std::string>> sources(c.num_sources);
  for (std::vector<std::string>& terms : sources) {
    // A third of the vocabulary each on average; some sources hold nothing.
    const unsigned share = rng() % 4 == 0 ? 0 : 1 + rng() % 60;
    for (const std::string& term : vocabulary) {
      if (rng() % 100 < share) terms.push_back(term);
    }
  }
  std::vector<std::optional<TermNgrams>> sections;
  for (const std::vector<std::string>& terms : sources) {
    if (terms.empty() && rng() % 2 == 0) {
      sections.emplace_back();  // a source without terms of the field has no section
    } else {
      sections.emplace_back(open(build(terms)));
    }
  }
  std::optional<TermNgramsMerger> merger = TermNgramsMerger::create(std::move(sections));
  ASSERT_TRUE(merger.has_value());
  // Half the merges record the facts, from the merged terms as they come.
  const bool facts = c.seed % 2 == 1;
  if (facts) merger->record_facts(c.seed % 4 == 1);
  std::vector<std::string> kept;
  for (const std::string& term : vocabulary) {
    std::vector<SegmentTermOrd> holders;
    for (size_t s = 0; s < sources.size(); ++s) {
      auto at = std::lower_bound(sources[s].begin(), sources[s].end(), term);
      if (at != sources[s].end() && *at == term) holders.push_back({s, static_cast<uint64_t>(at - sources[s].begin())});
    }
    if (holders.empty() || rng() % 100 < c.drop_percent) continue;
    ASSERT_TRUE(merger->add_term(holders, bytes_of(term)).has_value());
    kept.push_back(term);
  }
  auto merged = std::move(*merger).serialize();
  ASSERT_TRUE(merged.has_value()) << merged.error().debug();
  ASSERT_TRUE(merged->has_value());
  EXPECT_EQ(**merged, facts ? build_with_facts(kept, c.seed % 4 == 1) : build(kept)) << kept.size() << " terms kept";
}

TEST(TermNgramsMerger, BuildsTheBytesOfTheMergedTermsFromTheSources) {
  const MergeCase cases[] = {
      {21, 8, 400, "ab0", 10, 10},  // long lists across several blocks, terms in several sources
      {22, 2, 3000, "ab0", 10, 0},  // lists of hundreds after the union
      {23, 8, 200, "abcdefgh", 8, 50},
      {24, 3, 12, "ab", 3, 30},       // mostly terms shorter than three bytes
      {25, 5, 60, "xyz.-/", 6, 100},  // every term dropped: an empty table
      {26, 1, 500, "a0", 12, 5},
      {27, 8, 1, "abc", 4, 0},
      {29, 4, 300,
       "a\xc3\xa9"
       "b",
       6, 20},
      {31, 3, 40, "a\xc3\xa9", 4, 95},  // cut characters: UTF-8 or not
  };
  for (const MergeCase& c : cases) expect_merge_equals_rebuild(c);
  for (unsigned seed = 100; seed < 120; ++seed) {
    std::mt19937 rng(seed);
    expect_merge_equals_rebuild({seed, 1 + rng() % 9, 1 + rng() % 700, "ab0c-", static_cast<int>(5 + rng() % 8),
                                 static_cast<unsigned>(rng() % 40)});
  }
}

// Sources that hold no term of the field give the section of no terms.
TEST(TermNgramsMerger, MergeOfNothingIsAnEmptySection) {
  std::optional<TermNgramsMerger> merger = TermNgramsMerger::create({std::nullopt, std::nullopt});
  ASSERT_TRUE(merger.has_value());
  auto merged = std::move(*merger).serialize();
  ASSERT_TRUE(merged.has_value() && merged->has_value());
  EXPECT_EQ(**merged, build({}));
}

// Damaged sources make the merge fail or give some section, never read
// outside their bytes; holders past a section are refused.
TEST(TermNgramsMerger, DamagedSourcesAreErrorsNotCrashes) {
  std::vector<std::string> first, second;
  for (int i = 0; i < 300; ++i) (i % 3 == 0 ? first : second).push_back("final" + std::to_string(1000 + i));
  const std::vector<uint8_t> first_bytes = build(first);
  const std::vector<uint8_t> second_bytes = build(second);
  auto merge = [&](const std::vector<uint8_t>& damaged) {
    auto section = TermNgrams::open(FileSlice(OwnedBytes::copy_of(damaged)));
    if (!section) return;
    std::vector<std::optional<TermNgrams>> sections;
    sections.emplace_back(*std::move(section));
    sections.emplace_back(open(second_bytes));
    std::optional<TermNgramsMerger> merger = TermNgramsMerger::create(std::move(sections));
    if (!merger) return;
    size_t a = 0, b = 0;
    while (a < first.size() || b < second.size()) {
      const bool from_first = b == second.size() || (a < first.size() && first[a] < second[b]);
      const SegmentTermOrd holder = from_first ? SegmentTermOrd{0, a++} : SegmentTermOrd{1, b++};
      if (!merger->add_term({&holder, 1})) return;
    }
    (void)std::move(*merger).serialize();
  };
  for (size_t i = 0; i < first_bytes.size(); ++i) {
    std::vector<uint8_t> damaged = first_bytes;
    damaged[i] ^= 0x5A;
    merge(damaged);
  }
  merge(first_bytes);

  std::vector<std::optional<TermNgrams>> sections;
  sections.emplace_back(open(build({"abc"})));
  sections.emplace_back();
  std::optional<TermNgramsMerger> merger = TermNgramsMerger::create(std::move(sections));
  ASSERT_TRUE(merger.has_value());
  for (SegmentTermOrd holder : {SegmentTermOrd{0, 1}, SegmentTermOrd{1, 0}, SegmentTermOrd{2, 0}}) {
    EXPECT_FALSE(merger->add_term({&holder, 1}).has_value()) << holder.segment << " " << holder.term_ord;
  }

  // A source's terms handed out of their order (a damaged dictionary walk)
  // would list a trigram's ordinals descending: refused.
  sections.clear();
  sections.emplace_back(open(build({"abc", "abcd"})));
  merger = TermNgramsMerger::create(std::move(sections));
  ASSERT_TRUE(merger.has_value());
  for (uint64_t ord : {1, 0}) {
    const SegmentTermOrd holder{0, ord};
    ASSERT_TRUE(merger->add_term({&holder, 1}).has_value());
  }
  EXPECT_FALSE(std::move(*merger).serialize().has_value());
}

}  // namespace
}  // namespace lumidex
