#include "app/indexing/key_ranges.h"

#include <algorithm>

namespace quarvix {

std::string_view common_prefix(std::string_view a, std::string_view b) {
  const auto end = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return a.substr(0, static_cast<size_t>(end.first - a.begin()));
}

std::string range_prefix(const KeyRange& range) {
  if (!range.up_to) return "";
  return std::string(common_prefix(range.after, *range.up_to));
}

bool in_range(const KeyRange& range, std::string_view key) {
  return key > range.after && (!range.up_to || key <= *range.up_to);
}

namespace {

// The last character of `c`'s class, or none for a character of no class.
std::optional<char> class_end(char c) {
  if (c >= '0' && c <= '9') return '9';
  if (c >= 'a' && c <= 'z') return 'z';
  if (c >= 'A' && c <= 'Z') return 'Z';
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_points(std::string_view first, std::string_view last,
                                      const std::optional<std::string>& up_to, size_t wanted) {
  std::vector<std::string> points;
  if (wanted == 0 || last.empty()) return points;
  // Where the page's keys began to differ: the folder the listing is in.
  const size_t differ = std::min(common_prefix(first, last).size(), last.size() - 1);
  // Where the keys differ, then shallower (the next folders) up to the
  // folder above, then the folder the last key entered when the page
  // crossed into one (`a/1/x` to `a/2/0`: `a/2/1`..).
  // Shallower than the folder above the one where the keys differ, and
  // deeper than a folder entered, are likely empty: tried last.
  const size_t own = differ == 0 ? std::string_view::npos : last.rfind('/', differ - 1);
  const size_t parent = own == std::string_view::npos || own == 0
                            ? 0
                            : (last.rfind('/', own - 1) == std::string_view::npos ? 0 : last.rfind('/', own - 1) + 1);
  const size_t slash = last.find('/', differ + 1);
  const size_t entered =
      slash == std::string_view::npos ? differ + 1 : std::min(last.find('/', slash + 1), last.size());
  std::vector<size_t> positions;
  for (size_t i = differ + 1; i-- > parent;) positions.push_back(i);
  for (size_t i = differ + 1; i < entered; ++i) positions.push_back(i);
  const size_t first_tier = positions.size();
  for (size_t i = parent; i-- > 0;) positions.push_back(i);
  for (size_t i = entered; i < last.size(); ++i) positions.push_back(i);
  // Per position, its candidates in order; greater than `last` by
  // construction, and past `up_to` only within the range's own prefix.
  std::vector<std::vector<std::string>> candidates;
  size_t first_tier_candidates = 0;
  for (size_t p = 0; p < positions.size(); ++p) {
    const size_t i = positions[p];
    const auto end = class_end(last[i]);
    if (!end) continue;
    std::vector<std::string> here;
    for (char c = static_cast<char>(last[i] + 1); c <= *end; ++c) {
      std::string point(last.substr(0, i));
      point.push_back(c);
      if (up_to && point >= *up_to) break;
      here.push_back(std::move(point));
    }
    if (here.empty()) continue;
    candidates.push_back(std::move(here));
    if (p < first_tier) first_tier_candidates = candidates.size();
  }
  // The next sibling at every depth first, then the one after it, and so
  // on: the nearest are likely small and the farthest likely empty or large,
  // so a spread of depths splits an unknown remainder best.
  auto spread = [&](size_t from, size_t to) {
    for (size_t round = 0; points.size() < wanted; ++round) {
      bool any = false;
      for (size_t c = from; c < to; ++c) {
        if (round < candidates[c].size() && points.size() < wanted) {
          points.push_back(candidates[c][round]);
          any = true;
        }
      }
      if (!any) break;
    }
  };
  spread(0, first_tier_candidates);
  spread(first_tier_candidates, candidates.size());
  std::sort(points.begin(), points.end());
  return points;
}

std::vector<KeyRange> split_remainder(std::string_view last, const std::optional<std::string>& up_to,
                                      const std::vector<std::string>& points) {
  std::vector<KeyRange> ranges;
  std::string after(last);
  for (const auto& point : points) {
    ranges.push_back(KeyRange{std::move(after), point});
    after = point;
  }
  ranges.push_back(KeyRange{std::move(after), up_to});
  return ranges;
}

PageQuery next_query(const RangeCursor& cursor, int max_keys) {
  PageQuery query;
  query.prefix = range_prefix(cursor.range);
  query.start_after = std::max(cursor.range.after, cursor.last_key);
  query.token = cursor.token;
  query.max_keys = max_keys;
  query.up_to = cursor.range.up_to;
  return query;
}

void clip_page(ListedPage& page, const std::optional<std::string>& up_to) {
  if (!up_to) return;
  const auto past = std::find_if(page.objects.begin(), page.objects.end(),
                                 [&](const s3client::S3Object& object) { return object.name > *up_to; });
  if (past == page.objects.end()) return;
  page.objects.erase(past, page.objects.end());
  page.truncated = false;
  page.next.reset();
}

RangeStep advance(RangeCursor cursor, ListedPage page, size_t wanted) {
  clip_page(page, cursor.range.up_to);
  RangeStep step;
  const std::string first_key = page.objects.empty() ? std::string() : page.objects.front().name;
  for (auto& object : page.objects) {
    // A service that repeats or reorders keys cannot make the run add one twice.
    if (!in_range(cursor.range, object.name) || object.name <= cursor.last_key) continue;
    cursor.last_key = object.name;
    step.kept.push_back(std::move(object));
  }
  if (!page.truncated) return step;
  if (step.kept.empty() && !page.next) {
    step.stalled = true;
    return step;
  }
  cursor.token = std::move(page.next);
  if (wanted > 0 && !step.kept.empty()) {
    const auto points = split_points(first_key, cursor.last_key, cursor.range.up_to, wanted);
    if (!points.empty()) {
      auto ranges = split_remainder(cursor.last_key, cursor.range.up_to, points);
      // The token's listing ran under the old prefix; the narrower range is
      // asked for anew after its last key.
      cursor.range = std::move(ranges.front());
      cursor.token.reset();
      for (size_t i = 1; i < ranges.size(); ++i) step.spawned.push_back(RangeCursor{std::move(ranges[i]), {}, "", 0});
    }
  }
  step.next = std::move(cursor);
  return step;
}

}  // namespace quarvix
