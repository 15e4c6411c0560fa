// A bucket's keys in memory, listed as S3 lists them (prefix, start-after,
// max-keys, continuation tokens, byte order), and a listing of it by key
// ranges driven the way the run's streams drive it: the reference and the
// subject of the splitter's tests and fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/indexing/key_ranges.h"

namespace quarvix::testing {

class KeySpace {
 public:
  std::set<std::string> keys;  // std::string orders by unsigned bytes, as S3 does
  size_t default_page = 1000;
  size_t requests = 0;

  ListedPage page(const PageQuery& query) {
    ++requests;
    const size_t limit = query.max_keys > 0 ? static_cast<size_t>(query.max_keys) : default_page;
    // A token names the last key handed on, and the prefix it was given for.
    std::string prefix = query.prefix;
    std::string after = query.start_after;
    if (query.token) {
      const size_t split = query.token->find('\n');
      prefix = query.token->substr(0, split);
      after = query.token->substr(split + 1);
    }
    ListedPage page;
    auto it = after < prefix ? keys.lower_bound(prefix) : keys.upper_bound(after);
    for (; it != keys.end() && it->starts_with(prefix); ++it) {
      if (page.objects.size() == limit) {
        page.truncated = true;
        page.next = prefix + "\n" + page.objects.back().name;
        break;
      }
      page.objects.push_back(s3client::S3Object{*it, "b", 0, {}, "object"});
    }
    clip_page(page, query.up_to);
    return page;
  }
};

struct RangeListing {
  std::vector<std::string> keys;  // in the order handed on
  size_t ranges = 1;              // ranges listed, the first one included
  size_t empty_ranges = 0;        // ranges that held no key
};

// Lists `space` by ranges as the streams do: `streams` at most side by side,
// a truncated page splitting its remainder while fewer ranges than that
// have work; `pick` chooses which pending range goes next (the order pages
// come back in); `after_page` may change the bucket between pages.
inline RangeListing list_by_ranges(KeySpace& space, size_t streams, int page_keys,
                                   const std::function<size_t(size_t pending)>& pick,
                                   const std::function<void()>& after_page = nullptr) {
  RangeListing listed;
  struct Pending {
    RangeCursor cursor;
    bool got_key = false;
  };
  std::vector<Pending> pending{{RangeCursor{KeyRange{"", std::nullopt}, std::nullopt, "", 0}, false}};
  while (!pending.empty()) {
    const size_t at = pick(pending.size()) % pending.size();
    Pending current = std::move(pending[at]);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    ListedPage page = space.page(next_query(current.cursor, page_keys));
    ++current.cursor.pages;
    if (after_page) after_page();
    const size_t busy = pending.size() + 1;
    RangeStep step = advance(std::move(current.cursor), std::move(page), busy < streams ? streams - busy : 0);
    if (!step.kept.empty()) current.got_key = true;
    for (auto& object : step.kept) listed.keys.push_back(std::move(object.name));
    if (step.stalled) break;
    if (step.next) {
      pending.push_back({std::move(*step.next), current.got_key});
    } else if (!current.got_key) {
      ++listed.empty_ranges;
    }
    for (auto& spawned : step.spawned) {
      ++listed.ranges;
      pending.push_back({std::move(spawned), false});
    }
  }
  return listed;
}

}  // namespace quarvix::testing
