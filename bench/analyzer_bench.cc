// Throughput of the "default" analyzer (simple tokenizer, long-token removal,
// lowercasing) over generated S3 object keys: pure ASCII, keys where every
// token carries a non-ASCII letter, and a realistic mix with a few percent of
// non-ASCII words.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tokenizer/tokenizer_manager.h"

namespace {

using lumidex::BoxTokenStream;
using lumidex::TextAnalyzer;
using lumidex::Token;

constexpr size_t KEY_COUNT = 20000;

constexpr std::array<std::string_view, 24> ASCII_WORDS = {
    "logs",   "Backup",  "photos", "IMG",     "Report", "customers",  "Invoice", "data",
    "export", "Archive", "prod",   "staging", "Users",  "thumbnails", "final",   "Draft",
    "README", "config",  "events", "Q3",      "Sales",  "raw",        "v2",      "ProjectPlan"};
constexpr std::array<std::string_view, 16> NON_ASCII_WORDS = {
    "Résumé", "Über",   "Ärzte",  "Café",     "Niño",  "Straße", "Ελλάδα", "Москва",
    "naïve",  "Façade", "Ørsted", "Ångström", "Crème", "Zürich", "Łódź",   "İstanbul"};
constexpr std::array<std::string_view, 8> EXTENSIONS = {".log.gz", ".JPG", ".csv",     ".json",
                                                        ".pdf",    ".txt", ".parquet", ".png"};
constexpr std::array<char, 4> SEPARATORS = {'/', '_', '-', '.'};

// Selects the words a key is built from, and also whether it gets the date folders and the
// trailing number.
enum class Mix { Ascii, EveryTokenNonAscii, Realistic };

// A key such as "logs/2024/03/17/Backup-prod_4821.log.gz".
std::string make_key(std::mt19937& rng, Mix mix) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto word = [&]() -> std::string_view {
    // The percentage is drawn for the realistic mix only: values 0 to 3 out of 100 pick a
    // non-ASCII word, so about 4% of the words are such.
    bool non_ascii = mix == Mix::EveryTokenNonAscii || (mix == Mix::Realistic && pick(100) < 4);
    return non_ascii ? NON_ASCII_WORDS[pick(NON_ASCII_WORDS.size())] : ASCII_WORDS[pick(ASCII_WORDS.size())];
  };
  std::string key;
  key += word();
  // Years run from 2015 to 2024, months from 10 to 12 and days from 10 to 27, so the fields have a
  // constant width without zero padding.
  if (mix != Mix::EveryTokenNonAscii) {
    // Date folders and numbers: ASCII tokens.
    key += fmt::format("/{}/{}/{}/", 2015 + pick(10), 10 + pick(3), 10 + pick(18));
  } else {
    key += '/';
  }
  // One to four words follow the folder part, with a random separator between neighbours but none
  // before the first.
  size_t words = 1 + pick(4);
  for (size_t i = 0; i < words; ++i) {
    if (i) key += SEPARATORS[pick(SEPARATORS.size())];
    key += word();
  }
  if (mix != Mix::EveryTokenNonAscii) key += fmt::format("_{}", pick(100000));
  key += EXTENSIONS[pick(EXTENSIONS.size())];
  if (mix == Mix::EveryTokenNonAscii) key.resize(key.rfind('.'));  // extensions are ASCII tokens
  return key;
}

std::vector<std::string> make_keys(Mix mix) {
  // The fixed seed repeats the same keys on each run of a build, so that successive timings
  // measure the same input.
  std::mt19937 rng(20240105);
  std::vector<std::string> keys;
  keys.reserve(KEY_COUNT);
  for (size_t i = 0; i < KEY_COUNT; ++i) keys.push_back(make_key(rng, mix));
  return keys;
}

// Keys and analyzer are prepared before the state loop, which keeps their cost out of the timing.
// One iteration analyzes the whole set of 20000 keys, so the reported time is for the set and not
// for a single key.
void run(benchmark::State& state, Mix mix) {
  const std::vector<std::string> keys = make_keys(mix);
  size_t bytes = 0;
  for (const std::string& key : keys) bytes += key.size();
  const TextAnalyzer analyzer = *lumidex::TokenizerManager::default_manager().get("default");
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) {
      BoxTokenStream stream = analyzer.token_stream(key);
      // A new stream stands before its first token, so advance() must succeed before token() is
      // read.
      while (stream->advance()) {
        // Makes the token's text count as used, so that the compiler cannot drop the work that
        // produced it.
        benchmark::DoNotOptimize(stream->token().text.data());
        ++tokens;
      }
    }
  }
  // Here bytes is the size of one pass over the keys and has to be multiplied by the iterations,
  // whereas tokens has already been summed over all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // kIsRate divides the total by the elapsed time when the result is reported.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.counters["avg_key_bytes"] = static_cast<double>(bytes) / static_cast<double>(keys.size());
}

void BM_DefaultAnalyzer_Ascii(benchmark::State& state) { run(state, Mix::Ascii); }
void BM_DefaultAnalyzer_EveryTokenNonAscii(benchmark::State& state) { run(state, Mix::EveryTokenNonAscii); }
void BM_DefaultAnalyzer_RealisticMix(benchmark::State& state) { run(state, Mix::Realistic); }

BENCHMARK(BM_DefaultAnalyzer_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultAnalyzer_EveryTokenNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultAnalyzer_RealisticMix)->Unit(benchmark::kMillisecond);

}  // namespace
