// index_data over the S3 emulator on loopback (tools/s3server), against our
// own client's pure listing of the same keys in the same run; then the search
// latency of the page's query kinds over the indexed names, measured from the
// command's arrival to the event's emission.
//
//   scripts/bench index_data_bench
//
// Counters: listing_s and index_data_s (wall time), ratio = index_data_s /
// listing_s (the target is at most 1.2); for searches p50_ms and p99_ms;
// records_per_s for the search manager's add_document alone (one commit per
// record) in the folder the program uses (index_parent_folder()).
//
// BM_IndexDataMemoryAndSearch: the same index_data run with the process's
// resident memory at its start and once 10,000 and 100,000 names are indexed
// (rss_start_mb, rss_10k_mb, rss_100k_mb, rss_end_mb), while a "report" search
// is sent every 50 ms (search_p50_ms, search_p99_ms from the command to the
// event), and the listing alone in the same run (ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/fake_shell_test_util.h"
#include "app/indexing/indexing.h"
#include "app/s3client/s3client.h"
#include "app/s3client/s3rver_process.h"
#include "app/searchmanager/searchmanager.h"
#include "bench/indexing_probes.h"
#include "bench/quiet_stdout.h"

namespace quarvix {
namespace {

using bench::Clock;
using bench::rss_mb;
using bench::seconds_since;
namespace s3 = s3client;

constexpr int KEYS_PER_FOLDER = 500;
constexpr const char* WORDS[] = {"report", "invoice", "backup",   "photo",   "summary", "budget",   "draft", "notes",
                                 "export", "scan",    "contract", "minutes", "payroll", "forecast", "abc",   "receipt"};

// One emulator per key count, seeded once: buckets of at most 50,000 keys in
// dated folders.
struct Emulator {
  s3::testing::S3rverProcess server;
  s3::Environment env;
  std::unique_ptr<s3::S3Session> session = std::make_unique<s3::S3Session>();

  explicit Emulator(int keys) {
    const int buckets = std::max(1, keys / 50000);
    for (int b = 0; b < buckets; ++b) {
      const std::string bucket = "bench-" + std::to_string(b);
      server.add_bucket(bucket);
      const int count = keys / buckets + (b < keys % buckets ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        const int folder = i / KEYS_PER_FOLDER;
        const std::string key = std::to_string(2019 + folder % 6) + "/" + std::to_string(folder) + "/" +
                                WORDS[i % std::size(WORDS)] + "-" + std::to_string(i) + ".pdf";
        server.add_object(bucket, key, 1650000000 + i);
      }
    }
    if (auto error = server.start(); !error.empty()) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      std::exit(1);
    }
    const std::string credentials =
        dir.write("credentials", "[bench]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n");
    const std::string config =
        dir.write("config", "[profile bench]\nregion = us-east-1\nendpoint_url = " + server.endpoint() + "\n");
    env = s3::Environment({{"AWS_SHARED_CREDENTIALS_FILE", credentials},
                           {"AWS_CONFIG_FILE", config},
                           {"HOME", dir.path().string()},
                           {"NO_PROXY", "127.0.0.1"}});
  }
  s3::testing::TempDir dir;
};

Emulator& emulator(int keys) {
  static std::map<int, std::unique_ptr<Emulator>> emulators;
  auto& slot = emulators[keys];
  if (!slot) slot = std::make_unique<Emulator>(keys);
  return *slot;
}

// The program's S3 listing of the emulator, without inventory reports.
class EmulatorListing final : public Listing {
 public:
  explicit EmulatorListing(Emulator& emulator)
      : s3_(s3_listing(*emulator.session, emulator.env, std::filesystem::temp_directory_path())) {}
  s3::S3Result<std::vector<s3::S3Object>> buckets(const std::string& profile, std::stop_token stop) override {
    return s3_->buckets(profile, std::move(stop));
  }
  s3::S3Result<ListedPage> page(const std::string& bucket, const std::string& profile, const PageQuery& query,
                                std::stop_token stop) override {
    return s3_->page(bucket, profile, query, std::move(stop));
  }
  std::optional<size_t> max_concurrent_requests(const std::string& profile, std::stop_token stop) override {
    return s3_->max_concurrent_requests(profile, std::move(stop));
  }

 private:
  std::shared_ptr<Listing> s3_;
};

using bench::QuietStdout;

// The search manager's add_document alone, no listing: every record is a
// commit of its own, in the folder the program would use.
void BM_AddDocumentPerRecord(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  QuietStdout quiet;
  for (auto _ : state) {
    auto manager = intialize();
    if (!manager) {
      state.SkipWithError("the search manager could not be created");
      return;
    }
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
      const int folder = i / KEYS_PER_FOLDER;
      const s3::S3Object record{std::to_string(2019 + folder % 6) + "/" + std::to_string(folder) + "/" +
                                    WORDS[i % std::size(WORDS)] + "-" + std::to_string(i) + ".pdf",
                                "bench-0",
                                0,
                                {1650000000 + i, 0},
                                "object"};
      if (!(*manager)->add_document(record)) {
        state.SkipWithError("add_document failed");
        return;
      }
    }
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = records / seconds;
  }
  state.SetLabel(index_parent_folder().string());
}
BENCHMARK(BM_AddDocumentPerRecord)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The state holding the search manager indexed by the last index_data run,
// per key count.
std::map<int, std::unique_ptr<ManagedState>>& indexed() {
  static std::map<int, std::unique_ptr<ManagedState>> states;
  return states;
}

double index_all(int keys, SearchManagerHolder& holder) {
  auto listing = std::make_shared<EmulatorListing>(emulator(keys));
  IndexingJob job(listing);
  std::promise<void> done;
  const auto start = Clock::now();
  job.start(holder, "bench", nullptr, [&](bool, const IndexingOutcome&) { done.set_value(); });
  done.get_future().wait();
  return seconds_since(start);
}

// Lists every bucket and its objects as the program does (the same streams),
// without indexing; returns how many objects came.
size_t list_everything(EmulatorListing& listing) { return list_only(listing, "bench").objects; }

void BM_IndexDataVsListing(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  Emulator& server = emulator(keys);
  for (auto _ : state) {
    QuietStdout quiet;
    EmulatorListing listing(server);
    const auto start = Clock::now();
    const size_t listed = list_everything(listing);
    const double listing_s = seconds_since(start);

    auto manager = intialize();
    if (!manager) {
      state.SkipWithError("the search manager could not be created");
      return;
    }
    auto state_with_holder = std::make_unique<ManagedState>();
    state_with_holder->manage(std::make_unique<SearchManagerHolder>(std::move(*manager)));
    const double index_s = index_all(keys, *state_with_holder->try_get<SearchManagerHolder>());
    indexed()[keys] = std::move(state_with_holder);

    state.SetIterationTime(index_s);
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["listing_s"] = listing_s;
    state.counters["index_data_s"] = index_s;
    state.counters["ratio"] = index_s / listing_s;
  }
}
BENCHMARK(BM_IndexDataVsListing)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IndexDataMemoryAndSearch(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  Emulator& server = emulator(keys);
  for (auto _ : state) {
    QuietStdout quiet;
    EmulatorListing listing(server);
    auto listing_start = Clock::now();
    list_everything(listing);
    const double listing_s = seconds_since(listing_start);

    auto manager = intialize();
    if (!manager) {
      state.SkipWithError("the search manager could not be created");
      return;
    }
    ManagedState managed;
    managed.manage(std::make_unique<SearchManagerHolder>(std::move(*manager)));
    SearchManagerHolder& holder = *managed.try_get<SearchManagerHolder>();
    const double rss_start = rss_mb();
    std::mutex marks_mutex;  // guards rss_at
    std::map<uint64_t, double> rss_at;
    std::promise<void> finished;
    IndexingJob job(std::make_shared<EmulatorListing>(server));
    const auto start = Clock::now();
    job.start(
        holder, "bench",
        [&](const IndexingProgress& progress) {
          std::lock_guard lock(marks_mutex);
          for (uint64_t mark : {uint64_t{10'000}, uint64_t{100'000}}) {
            if (progress.objects >= mark && !rss_at.contains(mark)) rss_at[mark] = rss_mb();
          }
        },
        [&](bool, const IndexingOutcome&) { finished.set_value(); });

    bench::SearchProbe probe(managed, "report", std::chrono::milliseconds(50));
    finished.get_future().wait();
    const double index_s = seconds_since(start);
    const bench::Quantiles latencies_ms = probe.stop();
    state.SetIterationTime(index_s);
    state.counters["listing_s"] = listing_s;
    state.counters["index_data_s"] = index_s;
    state.counters["ratio"] = index_s / listing_s;
    state.counters["rss_start_mb"] = rss_start;
    std::lock_guard lock(marks_mutex);
    if (rss_at.contains(10'000)) state.counters["rss_10k_mb"] = rss_at[10'000];
    if (rss_at.contains(100'000)) state.counters["rss_100k_mb"] = rss_at[100'000];
    state.counters["rss_end_mb"] = rss_mb();
    state.counters["searches"] = static_cast<double>(latencies_ms.size());
    state.counters["search_p50_ms"] = latencies_ms.at(0.50);
    state.counters["search_p99_ms"] = latencies_ms.at(0.99);
  }
}
BENCHMARK(BM_IndexDataMemoryAndSearch)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The page's query kinds: a word prefix, an explicit prefix, a suffix, the
// empty query (everything), a regex dot, and a query that finds nothing.
const char* const QUERIES[] = {"report", "rep*", "*cast", "", "a.c", "zzzz"};

void BM_SearchLatency(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(1));
  const char* query = QUERIES[state.range(0)];
  state.SetLabel(std::string("query \"") + query + "\"");
  auto& managed = indexed()[keys];
  if (!managed) {
    QuietStdout quiet;
    auto manager = intialize();
    if (!manager) {
      state.SkipWithError("the search manager could not be created");
      return;
    }
    managed = std::make_unique<ManagedState>();
    managed->manage(std::make_unique<SearchManagerHolder>(std::move(*manager)));
    index_all(keys, *managed->try_get<SearchManagerHolder>());
  }
  std::vector<double> latencies_ms;
  auto window = std::make_shared<testing::FakeWindow>();
  CommandContext no_indexing(std::make_shared<IndexingJob>(nullptr));
  const Json args = Json{{"query", query}};
  for (auto _ : state) {
    QuietStdout quiet;
    const size_t before = window->emitted().size();
    const auto start = Clock::now();
    dispatch_command(CommandRequest{"search", args, window, *managed, [](CommandReply) {}}, no_indexing);
    const auto emitted = window->wait_for(before + 1);
    const double ms = std::chrono::duration<double, std::milli>(emitted.back().at - start).count();
    latencies_ms.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) { return latencies_ms[std::min(latencies_ms.size() - 1, size_t(q * latencies_ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}
// Names indexed: 100,000 as the issue asks, and 10,000 for a run of about a
// minute (filling the index costs a commit per record, minutes for 100,000).
BENCHMARK(BM_SearchLatency)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {10000, 100000}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvix
