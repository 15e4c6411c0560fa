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
//
// BM_MergeSections/<steady|equal>/<records>: a merged segment's section of
// the name field, built from the merged terms (rebuild_us) and from the
// sources' sections (from_sources_us), alternating in one run, and their
// ratio, and chosen = 1 where a merge takes the second path; "steady"
// merges one segment of <records> and seven of one, "equal" eight of
// <records>/8 (the shapes of merge_bench).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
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

// CPU seconds of the calling thread.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void run_merge_sections(benchmark::State& state, bool steady) {
  const auto records = static_cast<size_t>(state.range(0));
  std::vector<size_t> sizes;
  if (steady) {
    sizes = {records, 1, 1, 1, 1, 1, 1, 1};
  } else {
    sizes.assign(8, records / 8);
  }
  // Each source's distinct name terms, sorted, and its section.
  quarvix::bench::S3RecordGenerator generator(7);
  TextAnalyzer analyzer = *TokenizerManager::default_manager().get("default");
  std::vector<std::vector<std::string>> sources;
  std::vector<std::vector<uint8_t>> sections;
  for (size_t size : sizes) {
    std::set<std::string> terms;
    for (size_t i = 0; i < size; ++i) {
      BoxTokenStream stream = analyzer.token_stream(generator.next().name);
      while (stream->advance()) terms.insert(stream->token().text);
    }
    sources.emplace_back(terms.begin(), terms.end());
    TermNgramsWriter writer;
    for (const std::string& term : sources.back()) writer.add_term(bytes_of(term));
    sections.push_back(*std::move(writer).serialize());
  }
  // The merged terms with their holders, as the term merge hands them over.
  std::set<std::string> all;
  for (const auto& terms : sources) all.insert(terms.begin(), terms.end());
  std::vector<std::string> merged(all.begin(), all.end());
  std::vector<std::vector<SegmentTermOrd>> holders(merged.size());
  for (size_t s = 0; s < sources.size(); ++s) {
    for (size_t ord = 0; ord < sources[s].size(); ++ord) {
      const size_t at = std::lower_bound(merged.begin(), merged.end(), sources[s][ord]) - merged.begin();
      holders[at].push_back({s, ord});
    }
  }
  double rebuild = 0, from_sources = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    TermNgramsWriter writer;
    for (const std::string& term : merged) writer.add_term(bytes_of(term));
    std::optional<std::vector<uint8_t>> rebuilt = std::move(writer).serialize();
    rebuild += thread_cpu_seconds() - start;

    start = thread_cpu_seconds();
    std::vector<std::optional<TermNgrams>> opened;
    for (const std::vector<uint8_t>& section : sections) {
      opened.emplace_back(*TermNgrams::open(FileSlice(OwnedBytes::copy_of(std::span<const uint8_t>(section)))));
    }
    state.counters["chosen"] = TermNgramsMerger::cheaper_than_rebuild(opened) ? 1 : 0;
    std::optional<TermNgramsMerger> merger = TermNgramsMerger::create(std::move(opened));
    for (const auto& term_holders : holders) (void)merger->add_term(term_holders);
    auto built = std::move(*merger).serialize();
    from_sources += thread_cpu_seconds() - start;
    if (!built || *built != rebuilt) {
      state.SkipWithError("the section built from the sources differs");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["terms"] = static_cast<double>(merged.size());
  state.counters["rebuild_us"] = rebuild / n * 1e6;
  state.counters["from_sources_us"] = from_sources / n * 1e6;
  state.counters["ratio"] = rebuild / from_sources;
}
void BM_MergeSections_Steady(benchmark::State& state) { run_merge_sections(state, true); }
void BM_MergeSections_Equal(benchmark::State& state) { run_merge_sections(state, false); }
BENCHMARK(BM_MergeSections_Steady)
    ->Name("BM_MergeSections/steady")
    ->Arg(1'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeSections_Equal)
    ->Name("BM_MergeSections/equal")
    ->Arg(2'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMicrosecond);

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
