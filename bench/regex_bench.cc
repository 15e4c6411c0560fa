// Building the automaton of a typed query: it happens on every key press.
// Reports the time to build, and the states and bytes of the automaton.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/query/regex/regex.h"

namespace {

void build(benchmark::State& state, std::string pattern) {
  size_t states = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto regex = lumidex::Regex::create(pattern);
    if (!regex) {
      state.SkipWithError(regex.error().display().c_str());
      return;
    }
    states = regex->num_states();
    bytes = regex->memory_bytes();
    benchmark::DoNotOptimize(regex);
  }
  state.counters["states"] = static_cast<double>(states);
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(build, report, std::string("report.*"));
BENCHMARK_CAPTURE(build, final, std::string(".*final.*"));
BENCHMARK_CAPTURE(build, inv_2021, std::string("inv.*2021.*"));
BENCHMARK_CAPTURE(build, a_c, std::string("a.c.*"));
BENCHMARK_CAPTURE(build, any, std::string(".*"));
BENCHMARK_CAPTURE(build, case_insensitive_unicode, std::string("(?i).*résumé.*σχέδιο.*"));
BENCHMARK_CAPTURE(build, word_class, std::string("\\w+-\\d{4}.*"));

}  // namespace
