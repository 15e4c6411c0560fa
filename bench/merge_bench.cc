// Background merging under the desktop program's load: one commit per
// document with the default merge policy, and searches on what it leaves.
//
//   BM_MergingCommitPerDocument/<folder>/<docs>
//       docs_per_s          the whole run, merges included
//       docs_per_s_last_1k  the last 1,000 documents alone (the trend with size)
//       segments_max / segments_median / segments_end
//                           segments in the published meta.json, sampled after
//                           every commit (what a fresh reader would open);
//                           segments_end once the merges in flight ended
//       merged_bytes_per_doc  bytes of the segments merges wrote, per document
//                           indexed (write amplification of the policy)
//       merge_cpu_s / updater_cpu_s  CPU time of the "merge_thread_N" threads
//                           and of the "segment_updater" thread
//       merged_records_per_doc  documents merges wrote, per document indexed
//       merge_cpu_share     merge threads' CPU time over the process's
//   BM_MergeThroughput/<shape>/<records>
//       one merge, on the calling thread, of source segments on the RAM
//       folder: "steady" is what one commit per document merges at steady
//       state (one segment of <records> and seven of one document), "equal"
//       eight segments of <records>/8 each
//       records_per_cpu_s / mb_per_cpu_s  documents and bytes of segment
//                           written per CPU second of the merge
//   BM_SearchFreshReader/<docs>/<query>
//       one search of the program's query kinds (prefix, substring, exact word)
//       on the name field, through a reader opened for it; the index is built
//       with one commit per 100 documents (one per document would take
//       minutes per size) and searched once its merges ended.
//
// Run one benchmark per process to read peak memory or CPU alone, e.g.
//   scripts/bench merge_bench --benchmark_filter=BM_MergingCommitPerDocument/ram
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "bench/bench_folder.h"
#include "bench/s3_records.h"
#include "engine/collector/top_docs.h"
#include "engine/core/index.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/merge_policy.h"
#include "engine/indexer/merger.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"

namespace {

using quarvix::bench::Folder;
using quarvix::bench::generated_documents;
using quarvix::bench::HEAP;
using quarvix::bench::QuarvixFields;
using quarvix::bench::ram_folder;
using quarvix::bench::S3RecordGenerator;
using quarvix::bench::to_document;

// CPU seconds of this process's threads whose name starts with `prefix`.
double thread_cpu_seconds(std::string_view prefix) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm_file(task.path() / "comm");
    std::string comm;
    std::getline(comm_file, comm);
    if (!comm.starts_with(prefix)) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    total += (utime + stime) / ticks;
  }
  return total;
}

// CPU seconds of the process, or of the calling thread, so far.
double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

uint64_t segment_bytes(const std::filesystem::path& folder, const lumidex::SegmentMeta& meta) {
  uint64_t total = 0;
  for (const std::string& file : meta.list_files()) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(folder / file, ignored);
    if (!ignored) total += size;
  }
  return total;
}

void run_merging(benchmark::State& state, const std::filesystem::path& parent) {
  const size_t num_docs = static_cast<size_t>(state.range(0));
  const QuarvixFields fields = QuarvixFields::make();
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder(parent);
    lumidex::Index index = lumidex::Index::create_in_dir(folder.path, fields.schema).value();
    auto created = index.writer(HEAP);
    if (!created) {
      state.SkipWithError(created.error().display().c_str());
      return;
    }
    std::optional<lumidex::IndexWriter> writer(std::move(*created));
    std::vector<lumidex::Document> documents = generated_documents(num_docs, fields);
    std::vector<size_t> segment_counts;
    segment_counts.reserve(num_docs);
    std::unordered_set<lumidex::SegmentId> seen;
    uint64_t merged_bytes = 0;
    uint64_t merged_records = 0;
    const double process_cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    auto last_slice = start;
    for (size_t i = 0; i < num_docs; ++i) {
      if (i + 1000 == num_docs) last_slice = std::chrono::steady_clock::now();
      (void)writer->add_document(std::move(documents[i]));
      (void)writer->commit();
      std::shared_ptr<const lumidex::IndexMeta> meta = writer->segment_updater().load_meta();
      segment_counts.push_back(meta->segments.size());
      // A merged segment is one of more than one document never seen before.
      for (const lumidex::SegmentMeta& segment : meta->segments) {
        if (segment.max_doc() > 1 && seen.insert(segment.id()).second) {
          merged_bytes += segment_bytes(folder.path, segment);
          merged_records += segment.max_doc();
        }
      }
    }
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    (void)writer->segment_updater().wait_merging_threads();
    for (const lumidex::SegmentMeta& segment : writer->segment_updater().load_meta()->segments) {
      if (segment.max_doc() > 1 && seen.insert(segment.id()).second) {
        merged_bytes += segment_bytes(folder.path, segment);
        merged_records += segment.max_doc();
      }
    }
    state.counters["docs_per_s"] = static_cast<double>(num_docs) / std::chrono::duration<double>(end - start).count();
    if (num_docs > 1000) {
      state.counters["docs_per_s_last_1k"] = 1000.0 / std::chrono::duration<double>(end - last_slice).count();
    }
    state.counters["segments_max"] =
        static_cast<double>(*std::max_element(segment_counts.begin(), segment_counts.end()));
    std::nth_element(segment_counts.begin(), segment_counts.begin() + segment_counts.size() / 2, segment_counts.end());
    state.counters["segments_median"] = static_cast<double>(segment_counts[segment_counts.size() / 2]);
    state.counters["segments_end"] = static_cast<double>(writer->segment_updater().load_meta()->segments.size());
    state.counters["merged_bytes_per_doc"] = static_cast<double>(merged_bytes) / static_cast<double>(num_docs);
    state.counters["merged_records_per_doc"] = static_cast<double>(merged_records) / static_cast<double>(num_docs);
    const double merge_cpu = thread_cpu_seconds("merge_thread_");
    state.counters["merge_cpu_s"] = merge_cpu;
    // Threads that ended (the replaced workers) count in the process's time only.
    state.counters["merge_cpu_share"] = merge_cpu / (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start);
    state.counters["updater_cpu_s"] = thread_cpu_seconds("segment_updater");
    writer.reset();
    state.ResumeTiming();
  }
}

void BM_MergingCommitPerDocument_Tmp(benchmark::State& state) {
  run_merging(state, std::filesystem::temp_directory_path());
}
void BM_MergingCommitPerDocument_Ram(benchmark::State& state) { run_merging(state, ram_folder()); }
// Sizes that keep a run to minutes: a synced commit costs tens of
// milliseconds, so /tmp gets 2,000 documents and the RAM folder 10,000; the
// rate of the last 1,000 against the whole shows how it changes with size.
BENCHMARK(BM_MergingCommitPerDocument_Tmp)
    ->Name("BM_MergingCommitPerDocument/tmp")
    ->Arg(2'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_MergingCommitPerDocument_Ram)
    ->Name("BM_MergingCommitPerDocument/ram")
    ->Arg(10'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Source segments on the RAM folder, written once per shape and size with
// merging off.
struct MergeSources {
  MergeSources(const std::vector<size_t>& sizes) : folder(ram_folder()) {
    const QuarvixFields fields = QuarvixFields::make();
    index.emplace(lumidex::Index::create_in_dir(folder.path, fields.schema).value());
    // As the program: n-gram sections for the name alone.
    index->set_term_ngram_fields(std::vector{fields.name});
    lumidex::IndexWriter writer = index->writer_with_num_threads(1, HEAP).value();
    lumidex::SegmentUpdater updater = writer.segment_updater();
    updater.set_merge_policy(std::make_shared<lumidex::NoMergePolicy>());
    std::vector<lumidex::Document> documents =
        generated_documents(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), fields);
    size_t next = 0;
    for (size_t size : sizes) {
      for (size_t i = 0; i < size; ++i) (void)writer.add_document(std::move(documents[next++]));
      (void)writer.commit();
      // The segment just committed is the one not seen before.
      const std::vector<lumidex::SegmentMeta> metas = index->searchable_segment_metas().value();
      for (const lumidex::SegmentMeta& meta : metas) {
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const lumidex::SegmentEntry& e) { return e.meta().id() == meta.id(); })) {
          entries.emplace_back(meta, lumidex::DeleteCursor());
          num_docs += meta.max_doc();
        }
      }
    }
  }
  Folder folder;
  std::optional<lumidex::Index> index;
  std::vector<lumidex::SegmentEntry> entries;
  uint64_t num_docs = 0;
};

void run_merge_throughput(benchmark::State& state, bool steady) {
  const size_t records = static_cast<size_t>(state.range(0));
  std::vector<size_t> sizes;
  if (steady) {
    sizes = {records, 1, 1, 1, 1, 1, 1, 1};
  } else {
    sizes.assign(8, records / 8);
  }
  MergeSources sources(sizes);
  double cpu = 0;
  uint64_t written_docs = 0, written_bytes = 0;
  for (auto _ : state) {
    const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto merged = lumidex::merge_segments(*sources.index, sources.entries, 0);
    cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    if (!merged) {
      state.SkipWithError(merged.error().display().c_str());
      return;
    }
    state.PauseTiming();
    written_docs += merged->meta().max_doc();
    written_bytes += segment_bytes(sources.folder.path, merged->meta());
    for (const std::string& file : merged->meta().list_files()) {
      std::error_code ignored;
      std::filesystem::remove(sources.folder.path / file, ignored);
    }
    state.ResumeTiming();
  }
  state.counters["records_per_cpu_s"] = static_cast<double>(written_docs) / cpu;
  state.counters["mb_per_cpu_s"] = static_cast<double>(written_bytes) / 1e6 / cpu;
  state.counters["segment_kb"] = static_cast<double>(written_bytes) / 1e3 / static_cast<double>(state.iterations());
}
// Sizes of the one-commit-per-document run: the big segment grows to about
// 16,000 documents before it leaves the smallest level; eight equal segments
// are what the next level merges.
void BM_MergeThroughput_Steady(benchmark::State& state) { run_merge_throughput(state, true); }
void BM_MergeThroughput_Equal(benchmark::State& state) { run_merge_throughput(state, false); }
BENCHMARK(BM_MergeThroughput_Steady)
    ->Name("BM_MergeThroughput/steady")
    ->Arg(1'000)
    ->Arg(4'000)
    ->Arg(10'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeThroughput_Equal)
    ->Name("BM_MergeThroughput/equal")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMillisecond);

// An index of `num_docs` documents, settled, on the RAM folder.
struct BuiltIndex {
  explicit BuiltIndex(size_t num_docs) : folder(ram_folder()) {
    const QuarvixFields fields = QuarvixFields::make();
    index.emplace(lumidex::Index::create_in_dir(folder.path, fields.schema).value());
    name = fields.name;
    lumidex::IndexWriter writer = index->writer(HEAP).value();
    S3RecordGenerator generator(42);
    for (size_t i = 0; i < num_docs; ++i) {
      (void)writer.add_document(to_document(generator.next(), fields));
      if ((i + 1) % 100 == 0) (void)writer.commit();
    }
    (void)writer.commit();
    (void)writer.segment_updater().wait_merging_threads();
    num_segments = writer.segment_updater().load_meta()->segments.size();
  }
  Folder folder;
  std::optional<lumidex::Index> index;
  lumidex::Field name;
  size_t num_segments = 0;
};

void BM_SearchFreshReader(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<BuiltIndex>> built;
  auto& slot = built[state.range(0)];
  if (!slot) slot = std::make_unique<BuiltIndex>(static_cast<size_t>(state.range(0)));
  // The program's kinds: what the user typed as a prefix, inside a name, and a
  // whole word.
  static constexpr const char* PATTERNS[] = {"inv.*", ".*port.*", "holiday"};
  const char* pattern = PATTERNS[state.range(1)];
  state.SetLabel(pattern);
  auto query = lumidex::RegexQuery::from_pattern(pattern, slot->name).value();
  size_t hits = 0;
  for (auto _ : state) {
    auto reader =
        slot->index->reader_builder().reload_policy(lumidex::ReloadPolicy::Manual).num_searchers(1).try_into();
    auto searcher = reader->searcher();
    auto found = searcher->search(query, lumidex::TopDocs::with_limit(100));
    hits = found ? found->size() : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["segments"] = static_cast<double>(slot->num_segments);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchFreshReader)->ArgsProduct({{10'000, 50'000, 100'000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
