// TermHashMap::mutate_or_create on a realistic term stream: the lower-case
// words of 10^6 tokens cut from S3-like object keys, counting occurrences.
// Measured against std::unordered_map<std::string, uint32_t> (transparent
// lookup, so no string is built for a known key) in the same run; the
// "Compare" benchmark prints the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/postings/term_hashmap.h"

namespace {

// Words of keys like "logs/2023/05/app-server-eu/access-log-2023-05-01-17.gz".
const std::vector<std::string>& tokens() {
  static const std::vector<std::string> out = [] {
    std::mt19937 rng(2024);
    const char* stems[] = {"logs",   "backup",  "images", "thumbnails", "invoice", "report", "data",   "export",
                           "static", "assets",  "user",   "profile",    "app",     "server", "access", "error",
                           "build",  "release", "tmp",    "archive",    "photo",   "video",  "raw",    "processed"};
    const char* exts[] = {"gz", "json", "csv", "png", "jpg", "parquet", "txt", "log", "zip", "mp4"};
    std::vector<std::string> words;
    for (const char* s : stems) words.emplace_back(s);
    // Synthetic identifiers: customer names, hashes, ids.
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      int len = 3 + static_cast<int>(rng() % 9);
      for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng() % 26);
      words.push_back(std::move(w));
    }
    std::vector<std::string> out;
    out.reserve(1'000'000);
    while (out.size() < 1'000'000) {
      // One key: a few path words, a date, a name with an extension.
      int path_words = 2 + static_cast<int>(rng() % 3);
      for (int i = 0; i < path_words && out.size() < 1'000'000; ++i) {
        // Skewed choice: frequent stems, a long tail of identifiers.
        size_t r = rng() % 100 < 60 ? rng() % 24 : 24 + (rng() % 20000) * (rng() % 20000) / 20000;
        out.push_back(words[r]);
      }
      out.push_back(std::to_string(2015 + rng() % 10));
      out.push_back(std::to_string(rng() % 100000));
      out.push_back(exts[rng() % 10]);
    }
    out.resize(1'000'000);
    return out;
  }();
  return out;
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StdMap = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

size_t run_term_hashmap() {
  lumidex::TermHashMap map(1 << 15);
  for (const std::string& t : tokens()) {
    map.mutate_or_create<uint32_t>(std::string_view(t), [](const uint32_t* v) { return v ? *v + 1 : 1u; });
  }
  return map.len();
}

size_t run_unordered_map() {
  StdMap map;
  for (const std::string& t : tokens()) {
    auto it = map.find(std::string_view(t));
    if (it == map.end()) {
      map.emplace(t, 1u);
    } else {
      ++it->second;
    }
  }
  return map.size();
}

void BM_TermHashMap(benchmark::State& state) {
  tokens();
  for (auto _ : state) benchmark::DoNotOptimize(run_term_hashmap());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens().size()));
}

void BM_UnorderedMap(benchmark::State& state) {
  tokens();
  for (auto _ : state) benchmark::DoNotOptimize(run_unordered_map());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens().size()));
}

// Both, alternately, in one run; reports operations per second of each and
// TermHashMap / unordered_map.
void BM_Compare(benchmark::State& state) {
  tokens();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run_term_hashmap());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run_unordered_map());
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  double ops = static_cast<double>(state.iterations()) * static_cast<double>(tokens().size());
  state.counters["term_hashmap_ops_per_s"] = ops / ours;
  state.counters["unordered_map_ops_per_s"] = ops / theirs;
  state.counters["speed_ratio"] = theirs / ours;  // > 1: TermHashMap is faster
}

}  // namespace

BENCHMARK(BM_TermHashMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->Iterations(5);
