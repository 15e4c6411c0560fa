// index_data against the S3 stand-in (bench/s3_standin.cc) on loopback, which
// answers every request after a fixed delay as S3 across a network does
// (60 ms; STANDIN_DELAY_MS changes it), over realistic keys in 40 buckets of
// skewed sizes (one 60%, three 8% each, the rest share 16%). The real S3
// listing reaches the stand-in through a temporary AWS profile's
// endpoint_url; the command goes through the dispatcher with the fake shell,
// timed from its arrival to its reply.
//
//   scripts/bench standin_index_bench            both, at 200,000 and 1,000,000 keys
//   bench/account_bench.sh [KEYS]                the first against the AWS CLI
//
// BM_AccountIndexData (keys: STANDIN_ACCOUNT_KEYS, default 200,000):
//   index_data_s, objects, visible_p50_ms / visible_p99_ms / visible_max_ms
//   (from a record's page arriving to the return of the call that committed
//   it, after which a search finds it)
// BM_IndexDataVsListing (keys: STANDIN_LISTING_KEYS, default 1,000,000): the
//   same listing alone first (nothing indexed), then index_data with a
//   "report" search sent every 50 ms: listing_s, index_data_s, ratio,
//   rss_start_mb and rss_<N>_mb once N names were added, search_p50_ms /
//   search_p99_ms (command to event), and the visibility counters.
// Both: commits, commit_p50_ms / commit_p99_ms / commit_max_ms, how long each
// add_document(s) call held the search manager (what a search waits for).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/fake_shell_test_util.h"
#include "app/indexing/listing_streams.h"
#include "app/s3client/s3client.h"
#include "app/searchmanager/searchmanager.h"
#include "bench/indexing_probes.h"
#include "bench/quiet_stdout.h"
#include "bench/standin_process.h"

namespace quarvix {
namespace {

using bench::Clock;
using bench::seconds_since;
namespace s3 = s3client;

int64_t env_number(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

constexpr int BUCKETS = 40;

bench::StandinProcess start_standin(int64_t keys) {
  return bench::StandinProcess(
      S3_STANDIN, {"--buckets", std::to_string(BUCKETS), "--keys", std::to_string(keys), "--skew", "--delay-ms",
                   std::to_string(env_number("STANDIN_DELAY_MS", 60))});
}

struct RunFigures {
  double seconds = 0;
  uint64_t objects = 0;
  uint64_t unmatched = 0;
  double rss_start_mb = 0;
  std::map<uint64_t, double> rss_at;
  bench::Quantiles visible_ms{{}};
  bench::Quantiles search_ms{{}};
  bench::Quantiles call_ms{{}};
  bool replied_ok = false;
};

// One index_data command over the stand-in, from its dispatch to its reply,
// into a fresh search manager; searches every 50 ms alongside when asked.
std::optional<RunFigures> run_index_data(const bench::StandinProcess& standin, uint64_t keys,
                                         std::vector<uint64_t> memory_marks, bool probe_searches,
                                         benchmark::State& state) {
  bench::QuietStdout quiet;
  auto manager = intialize();
  if (!manager) {
    state.SkipWithError("the search manager could not be created");
    return std::nullopt;
  }
  bench::PageArrivals arrivals(keys + BUCKETS);
  bench::IndexingMarks marks(keys + BUCKETS, std::move(memory_marks));
  ManagedState managed;
  managed.manage(std::make_unique<SearchManagerHolder>(
      std::make_unique<bench::StampingSearchManager>(std::move(*manager), arrivals, marks)));
  s3::S3Session session;
  auto listing = std::make_shared<bench::StampingListing>(
      s3_listing(session, standin.env(), standin.folder() / "spool"), arrivals);
  CommandContext context(std::make_shared<IndexingJob>(listing));
  auto window = std::make_shared<testing::FakeWindow>();

  RunFigures figures;
  figures.rss_start_mb = bench::rss_mb();
  std::promise<CommandReply> replied;
  const Json args = Json::object();
  const auto start = Clock::now();
  dispatch_command(CommandRequest{"index_data", args, window, managed,
                                  [&](CommandReply reply) { replied.set_value(std::move(reply)); }},
                   context);
  std::optional<bench::SearchProbe> probe;
  if (probe_searches) probe.emplace(managed, "report", std::chrono::milliseconds(50));
  const CommandReply reply = replied.get_future().get();
  figures.seconds = seconds_since(start);
  if (probe) figures.search_ms = probe->stop();
  figures.replied_ok = reply.has_value();
  figures.objects = marks.objects();
  figures.unmatched = marks.unmatched();
  figures.rss_at = marks.rss_at();
  figures.visible_ms = marks.visible_after_ms();
  figures.call_ms = marks.call_ms();
  return figures;
}

void report_visibility(benchmark::State& state, const RunFigures& figures) {
  state.counters["visible_p50_ms"] = figures.visible_ms.at(0.50);
  state.counters["visible_p99_ms"] = figures.visible_ms.at(0.99);
  state.counters["visible_max_ms"] = figures.visible_ms.max();
  if (figures.unmatched > 0) state.counters["unstamped"] = static_cast<double>(figures.unmatched);
  // What a search may wait for: a commit holding the search manager.
  state.counters["commits"] = static_cast<double>(figures.call_ms.size());
  state.counters["commit_p50_ms"] = figures.call_ms.at(0.50);
  state.counters["commit_p99_ms"] = figures.call_ms.at(0.99);
  state.counters["commit_max_ms"] = figures.call_ms.max();
  state.counters["commit_total_s"] = figures.call_ms.sum() / 1000;
}

void BM_AccountIndexData(benchmark::State& state) {
  const int64_t keys = state.range(0);
  bench::StandinProcess standin = start_standin(keys);
  if (!standin.error().empty()) {
    state.SkipWithError(standin.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto figures = run_index_data(standin, static_cast<uint64_t>(keys), {}, false, state);
    if (!figures) return;
    if (!figures->replied_ok) state.SkipWithError("index_data replied with an error");
    state.SetIterationTime(figures->seconds);
    state.counters["index_data_s"] = figures->seconds;
    state.counters["objects"] = static_cast<double>(figures->objects);
    report_visibility(state, *figures);
  }
}
BENCHMARK(BM_AccountIndexData)
    ->Arg(env_number("STANDIN_ACCOUNT_KEYS", 200'000))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Every bucket and its objects listed by the run's own streams (its
// listing-only mode), nothing indexed; returns how many objects came.
uint64_t list_alone(const bench::StandinProcess& standin) {
  bench::QuietStdout quiet;
  s3::S3Session session;
  auto listing = s3_listing(session, standin.env(), standin.folder() / "spool");
  return list_only(*listing, "default").objects;
}

void BM_IndexDataVsListing(benchmark::State& state) {
  const int64_t keys = state.range(0);
  bench::StandinProcess standin = start_standin(keys);
  if (!standin.error().empty()) {
    state.SkipWithError(standin.error().c_str());
    return;
  }
  for (auto _ : state) {
    const auto listing_start = Clock::now();
    const uint64_t listed = list_alone(standin);
    const double listing_s = seconds_since(listing_start);

    const std::vector<uint64_t> marks = {100'000, 500'000, 1'000'000};
    auto figures = run_index_data(standin, static_cast<uint64_t>(keys), marks, true, state);
    if (!figures) return;
    if (!figures->replied_ok) state.SkipWithError("index_data replied with an error");
    state.SetIterationTime(figures->seconds);
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["objects"] = static_cast<double>(figures->objects);
    state.counters["listing_s"] = listing_s;
    state.counters["index_data_s"] = figures->seconds;
    state.counters["ratio"] = figures->seconds / listing_s;
    state.counters["rss_start_mb"] = figures->rss_start_mb;
    for (const auto& [mark, mb] : figures->rss_at) state.counters["rss_" + std::to_string(mark / 1000) + "k_mb"] = mb;
    state.counters["searches"] = static_cast<double>(figures->search_ms.size());
    state.counters["search_p50_ms"] = figures->search_ms.at(0.50);
    state.counters["search_p99_ms"] = figures->search_ms.at(0.99);
    report_visibility(state, *figures);
  }
}
BENCHMARK(BM_IndexDataVsListing)
    ->Arg(env_number("STANDIN_LISTING_KEYS", 1'000'000))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quarvix
