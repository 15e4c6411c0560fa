// A bucket's key space cut into ranges that are listed side by side.
//
// A range is (after, up_to]: the keys k with after < k <= up_to, compared as
// unsigned bytes (S3 orders keys by their UTF-8 bytes, and so does
// std::string). An empty `after` starts at the first key (S3 has no empty
// key); no `up_to` runs to the last. Such a range is listed by asking for
// the keys after `after` under the longest common prefix of `after` and
// `up_to` (every key of the range has it, and S3 then stops at the end of
// that prefix), and by dropping the keys past `up_to`.
//
// A remainder (L, hi] is split at boundaries b1 < ... < bm strictly between
// L and hi into (L, b1], (b1, b2], ..., (bm, hi]: every key lies in exactly
// one of them whatever the keys are, so a split can never list a key twice
// or miss one, also while the bucket changes. Only the choice of boundaries
// is a guess (where the keys are likely to be), which costs at worst a few
// empty ranges, never correctness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/s3client/s3_object.h"

namespace quarvix {

struct KeyRange {
  std::string after;                 // exclusive; "" for the bucket's start
  std::optional<std::string> up_to;  // inclusive; none for the bucket's end
  bool operator==(const KeyRange&) const = default;
};

std::string_view common_prefix(std::string_view a, std::string_view b);

// The prefix every key of `range` has.
std::string range_prefix(const KeyRange& range);

bool in_range(const KeyRange& range, std::string_view key);

// Boundaries for splitting the remainder (last, up_to] of a range whose page
// ran from `first` to `last`: at most `wanted`, strictly increasing, each
// > last and < up_to. They follow the characters of `last`: at position i,
// the next characters of the same class (digit, lower case, upper case)
// after last[i] (`logs/2021/0` gives `logs/2022`..`logs/2029`, `logs/203`..,
// `logs/2021/1`..). The next character at each position comes first
// (where the page's keys differ, then shallower, then deeper), then the
// one after it, and so on.
std::vector<std::string> split_points(std::string_view first, std::string_view last,
                                      const std::optional<std::string>& up_to, size_t wanted);

// (last, b1], (b1, b2], ..., (bm, up_to] for the boundaries `points`
// (strictly increasing, inside (last, up_to)).
std::vector<KeyRange> split_remainder(std::string_view last, const std::optional<std::string>& up_to,
                                      const std::vector<std::string>& points);

// How far one range's listing has got.
struct RangeCursor {
  KeyRange range;
  std::optional<std::string> token;  // continues the listing where the last page ended
  std::string last_key;              // the last key handed on ("" before any)
  uint64_t pages = 0;                // pages asked for so far
};

// One page request: the keys after `start_after` under `prefix` (or the page
// `token` names, which carries both), at most `max_keys` of them (0: the
// service's page size), none past `up_to`.
struct PageQuery {
  std::string prefix;
  std::string start_after;
  std::optional<std::string> token;
  int max_keys = 0;
  std::optional<std::string> up_to;
  bool operator==(const PageQuery&) const = default;
};

// The request for the next page of `cursor`'s range.
PageQuery next_query(const RangeCursor& cursor, int max_keys);

// One page of a listing as the run sees it.
struct ListedPage {
  std::vector<s3client::S3Object> objects;  // in key order
  bool truncated = false;                   // more keys follow (ask with `next`)
  std::optional<std::string> next;          // the continuation token when truncated
};

// Drops the page's keys past `up_to`; a page that had some ends its range
// (no further page is needed).
void clip_page(ListedPage& page, const std::optional<std::string>& up_to);

// What follows a page of a range.
struct RangeStep {
  std::vector<s3client::S3Object> kept;  // the page's keys of the range, each after the last one handed on
  std::optional<RangeCursor> next;       // the range's next page; none when it ended
  std::vector<RangeCursor> spawned;      // ranges split off the remainder, listed from their start
  // Truncated, yet with neither a new key nor a token to go on from: asking
  // again would get the same page.
  bool stalled = false;
};

// Takes a page of `cursor`'s range: keeps the keys that are in the range and
// after those handed on before, and, when the range goes on and `wanted` > 0,
// splits its remainder into up to `wanted` + 1 ranges (the cursor goes on
// with the first one, asking anew after its last key).
RangeStep advance(RangeCursor cursor, ListedPage page, size_t wanted);

}  // namespace quarvix
