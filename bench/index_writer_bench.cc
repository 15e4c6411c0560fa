// Indexing through the real writer, as the desktop program and bulk loads do.
//
//   BM_CommitPerDocument/<folder>   one commit per document (the program's
//                                   way), merging on, on /tmp (synced disk) and
//                                   on a RAM-backed folder ($XDG_RUNTIME_DIR,
//                                   else /dev/shm); merge_bench has the
//                                   segment counts and merge costs of the same run
//   BM_OneCommit                    1,000,000 documents, one commit, default threads
//   BM_Commit*Part                  where the time of one commit goes
//
// Counters: docs_per_s, bytes_per_doc (all index files together), peak_rss_mb
// (the process's peak; run one benchmark per process to read it alone, e.g.
// scripts/bench index_writer_bench --benchmark_filter=BM_OneCommit).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/bench_folder.h"
#include "bench/s3_records.h"
#include "engine/core/index.h"
#include "engine/directory/mmap_directory.h"
#include "engine/indexer/index_writer.h"

namespace {

using quarvix::bench::Folder;
using quarvix::bench::generated_documents;
using quarvix::bench::HEAP;
using quarvix::bench::QuarvixFields;
using quarvix::bench::ram_folder;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_indexing(benchmark::State& state, const std::filesystem::path& parent, size_t num_docs, bool commit_each,
                  size_t num_threads) {
  const QuarvixFields fields = QuarvixFields::make();
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder(parent);
    lumidex::Index index = lumidex::Index::create_in_dir(folder.path, fields.schema).value();
    auto created = num_threads == 0 ? index.writer(HEAP) : index.writer_with_num_threads(num_threads, HEAP);
    if (!created) {
      state.SkipWithError(created.error().display().c_str());
      return;
    }
    std::optional<lumidex::IndexWriter> writer(std::move(*created));
    std::vector<lumidex::Document> documents = generated_documents(num_docs, fields);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (lumidex::Document& document : documents) {
      (void)writer->add_document(std::move(document));
      if (commit_each) (void)writer->commit();
    }
    if (!commit_each) (void)writer->commit();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    state.counters["docs_per_s"] = static_cast<double>(num_docs) / seconds;
    writer.reset();
    state.counters["bytes_per_doc"] = static_cast<double>(folder.bytes()) / static_cast<double>(num_docs);
    state.counters["threads"] = static_cast<double>(num_threads == 0 ? 0 : num_threads);
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_CommitPerDocument_Tmp(benchmark::State& state) {
  run_indexing(state, std::filesystem::temp_directory_path(), state.range(0), true, 0);
}
void BM_CommitPerDocument_Ram(benchmark::State& state) { run_indexing(state, ram_folder(), state.range(0), true, 0); }
void BM_CommitPerDocument_Tmp_OneThread(benchmark::State& state) {
  run_indexing(state, std::filesystem::temp_directory_path(), state.range(0), true, 1);
}
void BM_OneCommit(benchmark::State& state) {
  run_indexing(state, std::filesystem::temp_directory_path(), state.range(0), false, 0);
}
// The rate barely moves with the size once merging runs (the segment count
// stays small); 1,000 and 10,000 show it while keeping a run to minutes.
BENCHMARK(BM_CommitPerDocument_Tmp)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CommitPerDocument_Ram)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CommitPerDocument_Tmp_OneThread)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OneCommit)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Parts of one commit, measured alone on /tmp.

// Starting and joining one named thread: a commit replaces every worker.
void BM_CommitPart_ThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::thread thread([] { pthread_setname_np(pthread_self(), "thrd-lumidex-in"); });
    thread.join();
  }
}
BENCHMARK(BM_CommitPart_ThreadStartJoin)->Unit(benchmark::kMicrosecond);

// The folder as the segment writer sees it: every file it creates is listed in .managed.json.
lumidex::ManagedDirectory managed_directory(const Folder& folder) {
  return lumidex::ManagedDirectory::wrap(
             std::make_unique<lumidex::MmapDirectory>(lumidex::MmapDirectory::open(folder.path).value()))
      .value();
}

// Creating one managed segment file (registers it in .managed.json, which is
// rewritten and synced) and terminating it (footer, fsync). A segment writer
// registers its six files with one rewrite: see BM_CommitPart_SegmentFiles.
void BM_CommitPart_SegmentFileCreate(benchmark::State& state) {
  Folder folder(std::filesystem::temp_directory_path());
  auto managed = managed_directory(folder);
  uint64_t n = 0;
  for (auto _ : state) {
    auto write = managed.open_write(std::to_string(n++) + ".idx").value();
    (void)write->write_all(std::string_view("0123456789"));
    (void)write->terminate();
  }
}
BENCHMARK(BM_CommitPart_SegmentFileCreate)->Unit(benchmark::kMicrosecond);

// Creating the six files of one segment the way the segment writer does: one
// registration for all, then each file written and terminated.
void BM_CommitPart_SegmentFiles(benchmark::State& state) {
  Folder folder(std::filesystem::temp_directory_path());
  auto managed = managed_directory(folder);
  uint64_t n = 0;
  for (auto _ : state) {
    std::vector<std::filesystem::path> paths;
    for (const char* extension : {".store", ".fast", ".fieldnorm", ".term", ".idx", ".pos"}) {
      paths.emplace_back(std::to_string(n) + extension);
    }
    ++n;
    (void)managed.register_files_as_managed(paths);
    for (const auto& path : paths) {
      auto write = managed.open_write(path).value();
      (void)write->write_all(std::string_view("0123456789"));
      (void)write->terminate();
    }
  }
}
BENCHMARK(BM_CommitPart_SegmentFiles)->Unit(benchmark::kMicrosecond);

// Publishing: sync the folder and atomically rewrite meta.json.
void BM_CommitPart_SaveMetas(benchmark::State& state) {
  Folder folder(std::filesystem::temp_directory_path());
  const QuarvixFields fields = QuarvixFields::make();
  lumidex::Index index = lumidex::Index::create_in_dir(folder.path, fields.schema).value();
  lumidex::IndexMeta meta = index.load_metas().value();
  for (auto _ : state) (void)lumidex::save_metas(meta, index.directory());
}
BENCHMARK(BM_CommitPart_SaveMetas)->Unit(benchmark::kMicrosecond);

}  // namespace
