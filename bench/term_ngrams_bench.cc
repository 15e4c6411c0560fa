// The term n-gram side index over the distinct name terms of realistic S3
// keys (bench/s3_records.h, RealWorld): what it costs to build and store
// next to the term dictionary it serves, and an infix pattern answered
// through it against the plain dictionary walk, on one in-memory dictionary.
//
//   scripts/bench term_ngrams_bench [--benchmark_filter=...]
//   TERM_NGRAMS_BENCH_NAMES=1000000 (default) sets the number of names.
//
// Counters: terms, dict_bytes and ngram_bytes (the side index and its size
// against the dictionary), accepted (terms the pattern accepts).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/s3_records.h"
#include "engine/common/binary_serializable.h"
#include "engine/query/regex/regex.h"
#include "engine/query/trigram_lookup.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace {

using namespace lumidex;

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Corpus {
  std::vector<std::string> terms;
  std::vector<uint8_t> dictionary;
  std::vector<uint8_t> ngrams;
};

std::vector<uint8_t> build_dictionary(const std::vector<std::string>& terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  uint64_t offset = 0;
  for (const std::string& term : terms) {
    (void)builder->insert(bytes_of(term), TermInfo{1, {offset, offset + 3}, {0, 0}});
    offset += 3;
  }
  (void)builder->finish();
  return std::move(*out);
}

std::vector<uint8_t> build_ngrams(const TermDictionary& dictionary) {
  TermNgramsWriter writer;
  TermStreamer stream = dictionary.stream();
  while (stream.advance()) writer.add_term(stream.key());
  return *std::move(writer).serialize();
}

TermDictionary open_dictionary(const std::vector<uint8_t>& bytes) {
  return *TermDictionary::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(bytes))));
}

const Corpus& corpus() {
  static const Corpus built = [] {
    const char* env = std::getenv("TERM_NGRAMS_BENCH_NAMES");
    const size_t num_names = env != nullptr ? std::stoull(env) : 1'000'000;
    quarvix::bench::S3RecordGenerator generator(42);
    TextAnalyzer analyzer = *TokenizerManager::default_manager().get("default");
    std::set<std::string> terms;
    for (size_t i = 0; i < num_names; ++i) {
      BoxTokenStream stream = analyzer.token_stream(generator.next().name);
      while (stream->advance()) terms.insert(stream->token().text);
    }
    Corpus corpus;
    corpus.terms.assign(terms.begin(), terms.end());
    corpus.dictionary = build_dictionary(corpus.terms);
    corpus.ngrams = build_ngrams(open_dictionary(corpus.dictionary));
    return corpus;
  }();
  return built;
}

void sizes(benchmark::State& state) {
  state.counters["terms"] = static_cast<double>(corpus().terms.size());
  state.counters["dict_bytes"] = static_cast<double>(corpus().dictionary.size());
  state.counters["ngram_bytes"] = static_cast<double>(corpus().ngrams.size());
}

// What a segment's writer adds: stream the finished dictionary and build
// the side index, against building the dictionary itself.
void BM_BuildNgrams(benchmark::State& state) {
  TermDictionary dictionary = open_dictionary(corpus().dictionary);
  for (auto _ : state) benchmark::DoNotOptimize(build_ngrams(dictionary));
  sizes(state);
}
BENCHMARK(BM_BuildNgrams)->Unit(benchmark::kMillisecond);

void BM_BuildDictionary(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_dictionary(corpus().terms));
  sizes(state);
}
BENCHMARK(BM_BuildDictionary)->Unit(benchmark::kMillisecond);

const char* const PATTERNS[] = {".*final.*", ".*2021.*", ".*log.*", ".*cafe.*"};

// The accepted terms of a pattern by walking every term.
void BM_Walk(benchmark::State& state) {
  TermDictionary dictionary = open_dictionary(corpus().dictionary);
  auto regex = std::make_shared<const Regex>(*Regex::create(PATTERNS[state.range(0)]));
  size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    TermStreamer stream = dictionary.search(regex);
    while (stream.advance()) accepted += stream.value().has_value() ? 1 : 0;
  }
  state.SetLabel(PATTERNS[state.range(0)]);
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_Walk)->DenseRange(0, std::size(PATTERNS) - 1)->Unit(benchmark::kMillisecond);

// The same through the trigram lists, opening the section each time as a
// fresh reader does; nothing accepted when the lookup declines.
void BM_Trigrams(benchmark::State& state) {
  TermDictionary dictionary = open_dictionary(corpus().dictionary);
  auto regex = std::make_shared<const Regex>(*Regex::create(PATTERNS[state.range(0)]));
  const FileSlice section(OwnedBytes::copy_of(std::span<const uint8_t>(corpus().ngrams)));
  size_t accepted = 0;
  for (auto _ : state) {
    std::optional<TrigramPlan> plan = plan_trigram_lookup(*regex);
    TermNgrams ngrams = *TermNgrams::open(section);
    auto terms = trigram_accepted_terms(dictionary, ngrams, *plan, *regex);
    accepted = terms && *terms ? (*terms)->size() : 0;
  }
  state.SetLabel(PATTERNS[state.range(0)]);
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_Trigrams)->DenseRange(0, std::size(PATTERNS) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
