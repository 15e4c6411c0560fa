/*
 * Exercises the range-splitting functions at two levels. Table cases pin the exact boundaries of
 * split_points and the small results of range_prefix, split_remainder and clip_page. The remaining
 * tests fill a KeySpace with generated keys, run list_by_ranges over it, and compare what was
 * listed with the set of keys put in. Random choices come from fixed-seed generators, so a failing
 * combination fails the same way again.
 */
#include "app/indexing/key_ranges.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/indexing/key_ranges_test_util.h"

namespace quarvix {
namespace {

using testing::KeySpace;
using testing::list_by_ranges;

TEST(SplitPoints, FollowTheLastKeysCharactersWithinTheRange) {
  struct Case {
    const char* name;
    std::string first, last;
    std::optional<std::string> up_to;
    size_t wanted;
    std::vector<std::string> points;
  };
  // Tracing the first case: the keys differ at index 8, so candidates come from there and then
  // leftwards, giving `logs/2022`, `logs/203` and `logs/21`. With the bound `logs/2023`,
  // `logs/203` already sorts past it and drops out, so the deeper position supplies `logs/2021/1`
  // and, in the second round, `logs/2021/2`. Expected points are listed in sorted order, not in
  // the order they were picked.
  const std::vector<Case> cases = {
      {"the next sibling at each depth first",
       "logs/2020/9",
       "logs/2021/0",
       std::nullopt,
       3,
       {"logs/2022", "logs/203", "logs/21"}},
      {"up to the top folder",
       "logs/2020/9",
       "logs/2021/0",
       std::nullopt,
       6,
       {"logs/2022", "logs/203", "logs/21", "logs/3", "logt", "loh"}},
      {"an upper bound keeps them inside",
       "logs/2020/9",
       "logs/2021/0",
       "logs/2023",
       3,
       {"logs/2021/1", "logs/2021/2", "logs/2022"}},
      {"the folder above first, the top level last",
       "img/a/0001",
       "img/a/0999",
       std::nullopt,
       3,
       {"img/a/1", "img/a/2", "img/b"}},
      {"nothing wanted", "a", "b", std::nullopt, 0, {}},
      {"no characters of a class to follow", "//", "/~", std::nullopt, 4, {}},
      {"a one-key page", "k7", "k7", std::nullopt, 2, {"k8", "l"}},
      {"bytes above 0x7F are no class", "caf\xc3\xa9/1", "caf\xc3\xa9/2", std::nullopt, 2, {"caf\xc3\xa9/3", "cag"}},
      {"upper case", "A", "X", std::nullopt, 5, {"Y", "Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = split_points(c.first, c.last, c.up_to, c.wanted);
    EXPECT_EQ(points, c.points);
    // split_remainder relies on these strict inequalities: a boundary equal to its neighbour, to
    // `last` or to `up_to` would produce a range (x, x] that can hold no key.
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_GT(points[i], c.last);
      if (c.up_to) {
        EXPECT_LT(points[i], *c.up_to);
      }
      if (i > 0) {
        EXPECT_LT(points[i - 1], points[i]);
      }
    }
  }
}

// The prefix is empty when either end is open, since keys from the start or to the end of the
// bucket need share nothing. Clipping at `b` keeps `b` itself because the bound is inclusive, and
// dropping `c` ends the range even though the page came with a token.
TEST(KeyRanges, APrefixAndAnUpperBoundListExactlyTheRange) {
  EXPECT_EQ(range_prefix(KeyRange{"logs/2021/0", "logs/2021/9"}), "logs/2021/");
  EXPECT_EQ(range_prefix(KeyRange{"", "logs"}), "");
  EXPECT_EQ(range_prefix(KeyRange{"a", std::nullopt}), "");
  EXPECT_EQ(split_remainder("k", "z", {"m", "t"}), (std::vector<KeyRange>{{"k", "m"}, {"m", "t"}, {"t", "z"}}));
  ListedPage page{{{"a", "b", 0, {}, "object"}, {"b", "b", 0, {}, "object"}, {"c", "b", 0, {}, "object"}}, true, "t"};
  clip_page(page, "b");
  EXPECT_EQ(page.objects.size(), 2u);
  EXPECT_FALSE(page.truncated);
  EXPECT_FALSE(page.next.has_value());
}

// Zero padding makes key order equal to numeric order: a width of 5 gives `00000`, `00001` and so
// on. The max with 0 leaves a number wider than `width` unpadded; a negative count cast to size_t
// would become huge.
std::set<std::string> numbered(const std::string& prefix, int count, int width) {
  std::set<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    keys.insert(prefix + std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(number.size()))), '0') +
                number);
  }
  return keys;
}

// Ranges listed side by side, in any order, give every key of the bucket
// once: the plain listing is the reference.
TEST(KeyRanges, RangesPartitionTheKeysExactly) {
  // The folder numbers are unpadded, so `users/10/` sorts between `users/1/` and `users/2/`.
  std::set<std::string> tiny_folders;
  for (int folder = 0; folder < 300; ++folder) {
    tiny_folders.insert("users/" + std::to_string(folder) + "/avatar.png");
    tiny_folders.insert("users/" + std::to_string(folder) + "/profile.json");
  }
  std::set<std::string> hashes;
  std::mt19937 random(7);
  for (int i = 0; i < 2500; ++i) {
    static const char HEX[] = "0123456789abcdef";
    std::string key = "objects/";
    for (int j = 0; j < 12; ++j) key.push_back(HEX[random() % 16]);
    hashes.insert(key);
  }
  struct Case {
    const char* name;
    std::set<std::string> keys;
  };
  // Keys that equal a boundary test the half-open ends: with a split at `logs/2022`, that key
  // belongs to the range ending there and not to the one starting there.
  const std::vector<Case> cases = {
      {"an empty bucket", {}},
      {"one key", {"only"}},
      {"one huge folder", numbered("data/part-", 3000, 5)},
      {"many tiny folders", tiny_folders},
      {"hex hashes", hashes},
      {"keys equal to split points and to prefixes",
       {"logs", "logs/", "logs/2021", "logs/2021/0", "logs/2021/05.gz", "logs/2022", "logs/2022/x", "logs/2023",
        "logs/2029", "logs/203", "logs/21", "logs/3", "logt", "z", "z0", "z9", "zz"}},
      {"bytes above 0x7F",
       {"caf\xc3\xa9/1", "caf\xc3\xa9/2", "cafe/1", "cafz", "\xe6\x97\xa5\xe6\x9c\xac/a", "\xe6\x97\xa5/b",
        "\xf0\x9f\x93\xb7/1.jpg", "\xf0\x9f\x93\xb7/2.jpg", "\xc3\xa9t\xc3\xa9/9", "~", "9", "Z"}},
  };
  for (const auto& c : cases) {
    for (const int page_keys : {1, 3, 1000}) {
      for (const size_t streams : {size_t{1}, size_t{4}, size_t{10}}) {
        for (const bool shuffled : {false, true}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", " << page_keys << " keys a page, " << streams << " streams"
                                            << (shuffled ? ", any order" : ""));
          KeySpace space{c.keys};
          std::mt19937 order(static_cast<unsigned>(page_keys * 31 + static_cast<int>(streams)));
          // Unshuffled runs return 0 whatever the number pending.
          const auto listed = list_by_ranges(space, streams, page_keys,
                                             [&](size_t pending) { return shuffled ? order() : 0 * pending; });
          // The count exposes a key listed twice, which the set comparison below would hide; the
          // set comparison exposes a missing or foreign key.
          EXPECT_EQ(listed.keys.size(), c.keys.size());
          EXPECT_EQ(std::set<std::string>(listed.keys.begin(), listed.keys.end()), c.keys);
          if (streams == 1) {
            EXPECT_EQ(listed.ranges, 1u);
          }
        }
      }
    }
  }
}

// Splitting pays off for a large bucket and costs few empty ranges: the
// pages asked for stay near those of a plain listing.
TEST(KeyRanges, ALargeBucketSplitsIntoRangesWithFewEmptyOnes) {
  std::set<std::string> keys;
  for (int year = 2019; year <= 2024; ++year) {
    for (const auto& key : numbered("logs/" + std::to_string(year) + "/", 2000, 4)) keys.insert(key + ".gz");
  }
  KeySpace space{keys};
  const auto listed = list_by_ranges(space, 10, 1000, [](size_t) { return 0; });
  EXPECT_EQ(std::set<std::string>(listed.keys.begin(), listed.keys.end()), keys);
  // Here every page splits (one range at a time has work), the most empty
  // ranges a run can meet; still at most a few times a plain listing's pages.
  EXPECT_GE(listed.ranges, 10u);
  EXPECT_LT(listed.empty_ranges, listed.ranges);
  // With 6 years of 2000 keys there are 12000 keys, so the limit is 4 * (12 + 1) = 52 requests.
  EXPECT_LE(space.requests, 4 * (keys.size() / 1000 + 1))
      << listed.ranges << " ranges, " << listed.empty_ranges << " empty";
}

// Keys added and removed while the bucket is listed: none is handed on twice,
// every key there all along is, and nothing that never existed.
TEST(KeyRanges, ABucketThatChangesWhileListedYieldsNoDuplicates) {
  for (const int page_keys : {1, 7, 100}) {
    SCOPED_TRACE(page_keys);
    std::set<std::string> initial = numbered("a/", 400, 3);
    for (const auto& key : numbered("m/", 400, 3)) initial.insert(key);
    KeySpace space{initial};
    std::set<std::string> ever = initial;
    std::set<std::string> removed;
    std::mt19937 random(static_cast<unsigned>(page_keys));
    int step = 0;
    const auto listed = list_by_ranges(
        space, 6, page_keys, [&](size_t) { return random(); },
        [&] {
          ++step;
          // The trailing `x` keeps added keys distinct from the initial ones, so an initial key
          // that is removed never comes back, and one absent from `removed` was there throughout.
          std::string added = (step % 2 ? "a/" : "m/") + std::to_string(random() % 1000) + "x";
          // Inserting before choosing a victim keeps the set non-empty, so the modulo below never
          // divides by zero.
          space.keys.insert(added);
          ever.insert(added);
          auto victim = space.keys.begin();
          std::advance(victim, static_cast<long>(random() % space.keys.size()));
          removed.insert(*victim);
          space.keys.erase(victim);
        });
    std::set<std::string> unique(listed.keys.begin(), listed.keys.end());
    EXPECT_EQ(unique.size(), listed.keys.size());
    // A removed key may or may not have been listed before it went, so nothing is expected of it.
    // The same holds for added keys, which are only checked against `ever`.
    for (const auto& key : initial) {
      if (!removed.contains(key)) {
        EXPECT_TRUE(unique.contains(key)) << key;
      }
    }
    for (const auto& key : unique) EXPECT_TRUE(ever.contains(key)) << key;
  }
}

}  // namespace
}  // namespace quarvix
