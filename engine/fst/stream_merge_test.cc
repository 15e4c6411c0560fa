#include "engine/fst/stream_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumidex {
namespace {

// A stream over a sorted list of keys that fails, when asked, instead of
// moving past its key number `fail_at`.
class ListStream {
 public:
  ListStream(std::vector<std::string> keys, size_t fail_at = SIZE_MAX) : keys_(std::move(keys)), fail_at_(fail_at) {}
  bool advance() {
    if (next_ == fail_at_) {
      error_ = "broken at " + std::to_string(next_);
      return false;
    }
    if (next_ == keys_.size()) return false;
    current_ = keys_[next_++];
    return true;
  }
  std::span<const uint8_t> key() const { return {reinterpret_cast<const uint8_t*>(current_.data()), current_.size()}; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::vector<std::string> keys_;
  size_t fail_at_;
  size_t next_ = 0;
  std::string current_;
  std::optional<std::string> error_;
};

using Step = std::pair<std::string, std::vector<size_t>>;

std::vector<Step> merge_all(std::vector<ListStream> streams, std::optional<std::string>* error = nullptr) {
  StreamMerge<ListStream> merge(std::move(streams));
  std::vector<Step> steps;
  while (true) {
    std::vector<size_t> members;
    if (!merge.advance([&](size_t index, const ListStream&) { members.push_back(index); })) break;
    steps.push_back({std::string(merge.key().begin(), merge.key().end()), members});
  }
  if (error != nullptr) *error = merge.error();
  return steps;
}

// Keys held by one stream, by several, by all, and streams that run out
// early or hold nothing: each key once, with the streams on it in order.
TEST(StreamMerge, ReportsEachKeyOnceWithTheStreamsOnIt) {
  const struct {
    std::vector<std::vector<std::string>> streams;
    std::vector<Step> want;
  } cases[] = {
      {{}, {}},
      {{{}, {}}, {}},
      {{{"a", "b"}}, {{"a", {0}}, {"b", {0}}}},
      {{{"b"}, {"a", "c"}}, {{"a", {1}}, {"b", {0}}, {"c", {1}}}},
      {{{"a", "b"}, {"a", "b"}, {"b"}}, {{"a", {0, 1}}, {"b", {0, 1, 2}}}},
      {{{"x"}, {}, {"a", "x"}, {"x", "y"}, {"a"}}, {{"a", {2, 4}}, {"x", {0, 2, 3}}, {"y", {3}}}},
      // A key that is a prefix of another comes first.
      {{{"ab"}, {"a"}, {"a", "abc"}}, {{"a", {1, 2}}, {"ab", {0}}, {"abc", {2}}}},
  };
  for (const auto& c : cases) {
    std::vector<ListStream> streams;
    for (const auto& keys : c.streams) streams.emplace_back(keys);
    EXPECT_EQ(merge_all(std::move(streams)), c.want);
  }
}

// Many streams drawing from a shared pool, so that the heap is several
// levels deep and streams alone on a key alternate with shared keys.
TEST(StreamMerge, AgreesWithAMapOverManyStreams) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 30; ++round) {
    const size_t num_streams = 1 + rng() % 12;
    std::vector<std::vector<std::string>> lists(num_streams);
    std::map<std::string, std::vector<size_t>> want;
    for (int k = 0; k < 200; ++k) {
      std::string key = std::to_string(rng() % 1000);
      const size_t holders = rng() % 3 == 0 ? 1 + rng() % num_streams : 1;
      for (size_t h = 0; h < holders; ++h) {
        const size_t s = rng() % num_streams;
        if (std::find(want[key].begin(), want[key].end(), s) == want[key].end()) want[key].push_back(s);
      }
    }
    for (auto& [key, holders] : want) {
      std::sort(holders.begin(), holders.end());
      for (size_t s : holders) lists[s].push_back(key);
    }
    std::vector<ListStream> streams;
    for (const auto& keys : lists) streams.emplace_back(keys);
    const std::vector<Step> expected(want.begin(), want.end());
    EXPECT_EQ(merge_all(std::move(streams)), expected) << round;
  }
}

// A stream's error ends the merge, whether the stream was alone on its key
// or shared it, and is reported.
TEST(StreamMerge, FirstErrorEndsTheMerge) {
  const struct {
    std::vector<std::vector<std::string>> streams;
    size_t failing;
    size_t fail_at;
    std::vector<Step> want;
  } cases[] = {
      {{{"a", "b", "c"}, {"z"}}, 0, 2, {{"a", {0}}}},
      {{{"a", "b", "c"}, {"a", "b"}}, 0, 2, {{"a", {0, 1}}}},
      {{{"a"}, {"b", "c"}}, 1, 0, {}},
      {{{"a", "c"}, {"b", "d"}}, 1, 1, {{"a", {0}}}},
  };
  for (const auto& c : cases) {
    std::vector<ListStream> streams;
    for (size_t i = 0; i < c.streams.size(); ++i)
      streams.emplace_back(c.streams[i], i == c.failing ? c.fail_at : SIZE_MAX);
    std::optional<std::string> error;
    EXPECT_EQ(merge_all(std::move(streams), &error), c.want);
    EXPECT_EQ(error, "broken at " + std::to_string(c.fail_at));
  }
}

}  // namespace
}  // namespace lumidex
