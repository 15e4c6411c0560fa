// Term dictionary over 10^6 distinct lower-case words cut from generated
// S3-like object keys: build speed and size (against the same words as a plain
// sorted list), lookups against binary search in a sorted vector, and
// streaming, all of them and through a prefix automaton. BM_FstBuild times
// the transducer alone over the terms of generated listing records (name
// words, size and modification time, each behind its field's prefix), whose
// long unique suffixes are what merges and bulk indexing build.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/s3_records.h"
#include "engine/common/writer.h"
#include "engine/fst/builder.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/term_dictionary.h"

namespace {

using lumidex::TermDictionary;

constexpr size_t NUM_WORDS = 1'000'000;

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Object keys as buckets tend to hold them: folders by purpose and date,
// names from a small vocabulary, ids, counters and content hashes. The words
// are the keys' lower-case alphanumeric runs.
std::vector<std::string> generate_words() {
  const char* vocab[] = {"logs",   "access",  "error",    "app",    "server", "photos",  "img",      "vacation",
                         "backup", "db",      "postgres", "dump",   "report", "invoice", "customer", "data",
                         "export", "raw",     "parquet",  "events", "user",   "profile", "thumb",    "video",
                         "build",  "release", "artifact", "config", "prod",   "staging", "archive",  "tmp"};
  const char* exts[] = {"gz", "json", "csv", "jpg", "png", "mp4", "sql", "parquet", "txt", "tar", "zip", "log"};
  std::mt19937_64 rng(20240315);
  std::set<std::string> words;
  auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  auto hex = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0123456789abcdef"[rng() % 16];
    return s;
  };
  while (words.size() < NUM_WORDS) {
    std::string key;
    switch (rng() % 5) {
      case 0:
        key = fmt::format("{}/{}/{:04}/{:02}/{:02}/{}-{}-{}.{}", pick(vocab), pick(vocab), 2015 + rng() % 10,
                          1 + rng() % 12, 1 + rng() % 28, pick(vocab), pick(vocab), rng() % 100000, pick(exts));
        break;
      case 1: key = fmt::format("{}/{}{}/{}.{}", pick(vocab), pick(vocab), rng() % 5000, hex(12), pick(exts)); break;
      case 2:
        key = fmt::format("{}/{}_{}{}/{}{}.{}", pick(vocab), pick(vocab), pick(vocab), rng() % 1000, pick(vocab),
                          rng() % 100000, pick(exts));
        break;
      case 3: key = fmt::format("{}/{}/{}-{}.{}", pick(vocab), hex(8), pick(vocab), hex(6), pick(exts)); break;
      default: key = fmt::format("{}{}/{}{}.{}", pick(vocab), rng() % 300, pick(vocab), pick(vocab), pick(exts));
    }
    std::string word;
    for (char c : key + "/") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        words.insert(word);
        word.clear();
      }
    }
  }
  std::vector<std::string> sorted(words.begin(), words.end());
  sorted.resize(NUM_WORDS);
  return sorted;
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = generate_words();
  return w;
}

std::vector<uint8_t> build_section(const std::vector<std::string>& keys) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  lumidex::VecWriter writer(out);
  auto builder = lumidex::TermDictionaryBuilder::create(writer);
  uint64_t postings = 0;
  for (const std::string& key : keys) {
    if (!builder->insert_key(bytes_of(key))) std::abort();
    builder->insert_value(lumidex::TermInfo{1, {postings, postings + 9}, {0, 0}});
    postings += 9;
  }
  if (!builder->finish()) std::abort();
  return *out;
}

const TermDictionary& dictionary() {
  static const TermDictionary dict = [] {
    auto d = TermDictionary::open(lumidex::FileSlice(lumidex::OwnedBytes(build_section(words()))));
    if (!d) std::abort();
    return std::move(*d);
  }();
  return dict;
}

// Present keys in random order; absent ones are present keys with a byte changed.
std::vector<std::string> probes(bool present) {
  std::mt19937_64 rng(present ? 1 : 2);
  std::set<std::string> all(words().begin(), words().end());
  std::vector<std::string> out;
  while (out.size() < 100000) {
    std::string key = words()[rng() % words().size()];
    if (!present) {
      key.insert(key.begin() + rng() % (key.size() + 1), "qxz"[rng() % 3]);
      if (all.contains(key)) continue;
    }
    out.push_back(key);
  }
  return out;
}

// The sorted distinct terms of the first `records` generated records, as a
// segment holds them: a field prefix (u32 field number, big-endian, and the
// text type byte) before each token.
std::vector<std::string> record_terms(size_t records) {
  quarvix::bench::S3RecordGenerator generator(42);
  std::vector<std::string> terms;
  auto add = [&terms](uint8_t field, std::string_view text) {
    std::string term;
    for (char c : std::string(text) + " ") {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') {
        term += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!term.empty()) {
        terms.push_back(std::string{'\0', '\0', '\0', static_cast<char>(field), 's'} + term);
        term.clear();
      }
    }
  };
  for (size_t i = 0; i < records; ++i) {
    const quarvix::bench::S3Record record = generator.next();
    std::string name = record.name;
    std::replace(name.begin(), name.end(), '.', ' ');
    add(0, name);
    add(1, fmt::format("{}", record.size));
    add(3, fmt::format("{}", record.mod_time));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

// Time per key and MB of keys per second building the transducer of the
// terms of 100k and 1M records (332k and 2.9M terms).
void BM_FstBuild(benchmark::State& state) {
  // The terms one after another in one buffer, as a merge reads them from
  // its sources' streams.
  struct Terms {
    std::string bytes;
    std::vector<size_t> ends;
  };
  static std::map<int64_t, Terms> cache;
  Terms& terms = cache[state.range(0)];
  if (terms.ends.empty()) {
    for (const std::string& t : record_terms(static_cast<size_t>(state.range(0)))) {
      terms.bytes += t;
      terms.ends.push_back(terms.bytes.size());
    }
  }
  const auto* data = reinterpret_cast<const uint8_t*>(terms.bytes.data());
  auto out = std::make_shared<std::vector<uint8_t>>();
  for (auto _ : state) {
    out->clear();
    lumidex::VecWriter writer(out);
    auto builder = lumidex::fst::MapBuilder::create(writer);
    size_t start = 0;
    uint64_t ord = 0;
    for (size_t end : terms.ends) {
      if (!builder->insert({data + start, end - start}, ord++)) std::abort();
      start = end;
    }
    if (!builder->into_inner()) std::abort();
  }
  const size_t num_keys = terms.ends.size();
  state.SetItemsProcessed(state.iterations() * num_keys);
  state.SetBytesProcessed(state.iterations() * terms.bytes.size());
  state.counters["keys"] = static_cast<double>(num_keys);
  state.counters["time_per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations() * num_keys),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.counters["fst_bytes_per_key"] = static_cast<double>(out->size()) / static_cast<double>(num_keys);
}
BENCHMARK(BM_FstBuild)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
  const auto& keys = words();
  size_t section = 0;
  for (auto _ : state) section = build_section(keys).size();
  size_t plain = 0;
  for (const auto& k : keys) plain += k.size() + 1;  // newline-separated sorted list
  state.SetItemsProcessed(state.iterations() * keys.size());
  state.counters["bytes_per_key"] = static_cast<double>(section) / keys.size();
  state.counters["fst_bytes_per_key"] = static_cast<double>(dictionary().fst().as_bytes().len()) / keys.size();
  state.counters["plain_list_bytes_per_key"] = static_cast<double>(plain) / keys.size();
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);

template <bool PRESENT>
void BM_DictionaryGet(benchmark::State& state) {
  static const auto keys = probes(PRESENT);
  const TermDictionary& dict = dictionary();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = dict.get(bytes_of(keys[i++ % keys.size()]));
    found += r.has_value() && r->has_value();
  }
  if (found != (PRESENT ? static_cast<size_t>(state.iterations()) : 0)) state.SkipWithError("wrong lookups");
}
BENCHMARK(BM_DictionaryGet<true>)->Name("BM_DictionaryGet/present");
BENCHMARK(BM_DictionaryGet<false>)->Name("BM_DictionaryGet/absent");

template <bool PRESENT>
void BM_FstGet(benchmark::State& state) {
  static const auto keys = probes(PRESENT);
  const lumidex::Fst& fst = dictionary().fst();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fst.get(bytes_of(keys[i++ % keys.size()])));
}
BENCHMARK(BM_FstGet<true>)->Name("BM_FstGet/present");
BENCHMARK(BM_FstGet<false>)->Name("BM_FstGet/absent");

template <bool PRESENT>
void BM_BinarySearch(benchmark::State& state) {
  static const auto keys = probes(PRESENT);
  const auto& sorted = words();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::binary_search(sorted.begin(), sorted.end(), keys[i++ % keys.size()]));
  }
}
BENCHMARK(BM_BinarySearch<true>)->Name("BM_BinarySearch/present");
BENCHMARK(BM_BinarySearch<false>)->Name("BM_BinarySearch/absent");

void BM_StreamAll(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    lumidex::TermStreamer stream = dictionary().stream();
    n = 0;
    while (stream.advance()) ++n;
  }
  if (n != words().size()) state.SkipWithError("wrong key count");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

void BM_StreamPrefix(benchmark::State& state) {
  const std::string prefix = "report";
  auto automaton = std::make_shared<lumidex::PrefixAutomaton>(bytes_of(prefix));
  size_t n = 0, visited = 0;
  for (auto _ : state) {
    lumidex::TermStreamer stream = dictionary().search(automaton);
    n = 0;
    while (stream.advance()) ++n;
    visited = stream.nodes_visited();
  }
  size_t expected = std::count_if(words().begin(), words().end(), [&](const auto& w) { return w.starts_with(prefix); });
  if (n != expected) state.SkipWithError("wrong key count");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["keys"] = n;
  state.counters["nodes_visited"] = visited;
  state.counters["root_transitions"] = dictionary().fst().node(dictionary().fst().root_addr())->len();
}
BENCHMARK(BM_StreamPrefix)->Unit(benchmark::kMicrosecond);

}  // namespace
