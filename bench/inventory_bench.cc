// index_data of one large bucket on the S3 emulator (tools/s3server), read
// from its S3 Inventory report (written by tools/s3inventory_seed.py), against
// index_data of the same bucket by listing, record by record, in the same run.
//
//   scripts/bench inventory_bench
//   build/release/bench/inventory_bench --benchmark_filter='/1000000/1000000'   (listing it all)
//
// Arguments: the bucket's objects, and how many of them the listing run
// indexes before it is stopped (listing a million records one commit at a
// time takes many minutes; its pace is steady, so a sample gives its rate).
// Counters: inventory_s and inventory_per_s (records/s, from the start of the
// run to its end, the report's download and checks included), listing_s and
// listing_per_s over the sample, ratio = inventory_per_s / listing_per_s
// (the target is at least 5, and at least 100,000 records/s from the
// report), index_mb and bytes_per_record once the report is indexed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <unordered_set>

#include "app/indexing/indexing.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3rver_process.h"
#include "app/searchmanager/searchmanager.h"
#include "bench/quiet_stdout.h"
#include "bench/s3_records.h"

namespace quarvix {
namespace {

using Clock = std::chrono::steady_clock;
namespace s3 = s3client;

constexpr const char* BUCKET = "big";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::QuietStdout;

// One bucket of `keys` objects with realistic names, and its report.
struct Emulator {
  s3::testing::S3rverProcess server;
  s3::testing::TempDir dir;
  s3::Environment with_reports;     // the settings name the report's location
  s3::Environment without_reports;  // reports off: every bucket is listed
  size_t objects = 0;

  explicit Emulator(size_t keys) {
    bench::S3RecordGenerator generator(42);
    std::unordered_set<std::string> seen;
    const auto keys_file = dir.path() / "keys.txt";
    {
      std::ofstream out(keys_file, std::ios::binary);
      server.add_bucket(BUCKET);
      while (seen.size() < keys) {
        bench::S3Record record = generator.next();
        // Folder keys name no file in the emulator's store.
        if (record.name.empty() || record.name.back() == '/' || !seen.insert(record.name).second) continue;
        server.add_object(BUCKET, record.name, static_cast<int64_t>(record.mod_time));
        out << record.name << '\n';
      }
    }
    objects = seen.size();
    const auto config_on = dir.path() / "config-on";
    const auto settings_on = config_on / "quarvix" / "inventory.json";
    std::filesystem::create_directories(settings_on.parent_path());
    { std::ofstream(settings_on) << R"({"reports": "off"})"; }
    const std::string seed = "python3 '" + (s3::testing::source_root() / "tools" / "s3inventory_seed.py").string() +
                             "' '" + server.data_dir().string() + "' " + BUCKET + " --no-objects --keys-file '" +
                             keys_file.string() + "' --files " + std::to_string(std::max<size_t>(1, keys / 250'000)) +
                             " --settings '" + settings_on.string() + "'";
    if (std::system(seed.c_str()) != 0) {
      std::fprintf(stderr, "the inventory seed failed: %s\n", seed.c_str());
      std::exit(1);
    }
    const auto config_off = dir.path() / "config-off";
    std::filesystem::create_directories(config_off / "quarvix");
    std::ofstream(config_off / "quarvix" / "inventory.json") << R"({"reports": "off"})";
    if (auto error = server.start(); !error.empty()) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      std::exit(1);
    }
    const std::string credentials =
        dir.write("credentials", "[bench]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n");
    const std::string config =
        dir.write("config", "[profile bench]\nregion = us-east-1\nendpoint_url = " + server.endpoint() + "\n");
    auto env = [&](const std::filesystem::path& config_home) {
      return s3::Environment({{"AWS_SHARED_CREDENTIALS_FILE", credentials},
                              {"AWS_CONFIG_FILE", config},
                              {"HOME", dir.path().string()},
                              {"XDG_CONFIG_HOME", config_home.string()},
                              {"NO_PROXY", "127.0.0.1"}});
    };
    with_reports = env(config_on);
    without_reports = env(config_off);
  }
};

uint64_t folder_bytes(const std::filesystem::path& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) bytes += entry.file_size(error);
  }
  return bytes;
}

struct Run {
  double seconds = 0;
  uint64_t objects = 0;
  uint64_t index_bytes = 0;
  IndexingOutcome outcome;
};

// One index_data run over `env`; stopped once `stop_after` objects are
// indexed (0: the whole run). The time is that of the last progress report.
Run index_data(const s3::Environment& env, const std::filesystem::path& spool, uint64_t stop_after) {
  auto manager = intialize();
  if (!manager) {
    std::fprintf(stderr, "the search manager could not be created\n");
    std::exit(1);
  }
  auto* lumidex_manager = dynamic_cast<LumidexSearchManager*>(manager->get());
  SearchManagerHolder holder(std::move(*manager));
  s3::S3Session session;
  IndexingJob job(s3_listing(session, env, spool), {.progress_interval = std::chrono::milliseconds(20)});
  Run run;
  std::promise<void> done;
  std::atomic<bool> signalled = false;
  const auto start = Clock::now();
  job.start(
      holder, "bench",
      [&](const IndexingProgress& progress) {
        run.seconds = seconds_since(start);
        run.objects = progress.objects;
        if (stop_after > 0 && progress.objects >= stop_after && !signalled.exchange(true)) done.set_value();
      },
      [&](bool stopped, const IndexingOutcome& outcome) {
        if (!stopped) run.outcome = outcome;
        if (!signalled.exchange(true)) done.set_value();
      });
  done.get_future().wait();
  job.stop();
  if (lumidex_manager != nullptr) run.index_bytes = folder_bytes(lumidex_manager->folder());
  return run;
}

void BM_InventoryVsListing(benchmark::State& state) {
  const auto keys = static_cast<size_t>(state.range(0));
  const auto sample = static_cast<uint64_t>(state.range(1));
  static std::map<size_t, std::unique_ptr<Emulator>> emulators;
  auto& slot = emulators[keys];
  if (!slot) slot = std::make_unique<Emulator>(keys);
  Emulator& emulator = *slot;
  for (auto _ : state) {
    QuietStdout quiet;
    const Run report = index_data(emulator.with_reports, emulator.dir.path() / "spool", 0);
    const Run listing = index_data(emulator.without_reports, emulator.dir.path() / "spool", sample);
    const uint64_t from_report = report.outcome.inventory.empty() ? 0 : report.outcome.inventory[0].objects;
    if (from_report != emulator.objects || !report.outcome.inventory_notes.empty()) {
      state.SkipWithError("the bucket was not read whole from its report");
      return;
    }
    state.SetIterationTime(report.seconds);
    const double inventory_per_s = static_cast<double>(report.objects) / report.seconds;
    const double listing_per_s = static_cast<double>(listing.objects) / listing.seconds;
    state.counters["objects"] = static_cast<double>(emulator.objects);
    state.counters["inventory_s"] = report.seconds;
    state.counters["inventory_per_s"] = inventory_per_s;
    state.counters["listing_objects"] = static_cast<double>(listing.objects);
    state.counters["listing_s"] = listing.seconds;
    state.counters["listing_per_s"] = listing_per_s;
    state.counters["ratio"] = inventory_per_s / listing_per_s;
    state.counters["index_mb"] = static_cast<double>(report.index_bytes) / 1e6;
    state.counters["bytes_per_record"] = static_cast<double>(report.index_bytes) / static_cast<double>(report.objects);
  }
}
BENCHMARK(BM_InventoryVsListing)->Args({1'000'000, 100'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quarvix
