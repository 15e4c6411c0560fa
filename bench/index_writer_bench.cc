// Indexing through the real writer, as the desktop program and bulk loads do.
//
//   BM_CommitPerDocument/<folder>   one commit per document (the program's
//                                   way), merging on, on /tmp (synced disk) and
//                                   on a RAM-backed folder ($XDG_RUNTIME_DIR,
//                                   else /dev/shm); merge_bench has the
//                                   segment counts and merge costs of the same run
//   BM_OneCommit                    1,000,000 realistic names, one commit,
//                                   default threads, on a RAM folder
//   BM_LumidexIndex                 the same names as JSON lines through
//                                   `lumidex index` (a process of its own,
//                                   parsing included), on a RAM folder
//   BM_Commit*Part                  where the time of one commit goes
//   BM_CommitSteps                  the budget's steps alone (seconds, not minutes)
//   BM_CommitFixedPart              CPU per one-record commit through the real
//                                   writer, merge threads aside (seconds)
//   BM_CommitBudget                 the per-commit cost budget on a RAM folder:
//                                   each step of one commit of one record
//                                   measured alone, the merge threads' CPU per
//                                   committed record from a real run of 20,000
//                                   realistic names (n-gram sections for the
//                                   name alone, as the program; again for
//                                   every field), and SQLite FTS5 committing
//                                   the same names one transaction per record
//                                   (WAL, synchronous=NORMAL, same folder kind)
//                                   in the same run, printed as a table
//
// Counters: docs_per_s, bytes_per_doc (all index files together), peak_rss_mb
// (the process's peak; run one benchmark per process to read it alone, e.g.
// scripts/bench index_writer_bench --benchmark_filter=BM_OneCommit).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bench/bench_folder.h"
#include "bench/fts5_records.h"
#include "bench/s3_records.h"
#include "engine/core/index.h"
#include "engine/directory/mmap_directory.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/index_writer_status.h"
#include "engine/indexer/log_merge_policy.h"
#include "engine/indexer/segment_writer.h"

namespace {

using quarvix::bench::Folder;
using quarvix::bench::generated_documents;
using quarvix::bench::HEAP;
using quarvix::bench::QuarvixFields;
using quarvix::bench::ram_folder;
using quarvix::bench::S3Record;
using quarvix::bench::S3RecordGenerator;

// CPU seconds of every thread of the process so far. On a machine shared
// with other work the wall-clock rate says more about the neighbours than
// about us; CPU per document does not.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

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
    const double cpu_start = process_cpu_seconds();
    for (lumidex::Document& document : documents) {
      (void)writer->add_document(std::move(document));
      if (commit_each) (void)writer->commit();
    }
    if (!commit_each) (void)writer->commit();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const double cpu_seconds = process_cpu_seconds() - cpu_start;
    state.counters["docs_per_s"] = static_cast<double>(num_docs) / seconds;
    state.counters["cpu_us_per_doc"] = cpu_seconds * 1e6 / static_cast<double>(num_docs);
    // The settled index's size: merges the commits started end first.
    (void)writer->segment_updater().wait_merging_threads();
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
// The bulk path: the figure is the writer's, so the folder is RAM-backed
// (a disk would add its write-back, not our work).
void BM_OneCommit(benchmark::State& state) { run_indexing(state, ram_folder(), state.range(0), false, 0); }
// The rate barely moves with the size once merging runs (the segment count
// stays small); 1,000 and 10,000 show it while keeping a run to minutes.
BENCHMARK(BM_CommitPerDocument_Tmp)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CommitPerDocument_Ram)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CommitPerDocument_Tmp_OneThread)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OneCommit)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One JSON string, escaped as the JSON grammar asks.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  out += '"';
}

// Runs `argv` with standard input from `input` (if not empty) and its
// output thrown away; the exit status, or -1.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& input, double* cpu_seconds = nullptr) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!input.empty()) {
      const int in = open(input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(127);
    }
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `lumidex index` of N realistic names as JSON lines, the command's default
// threads and budget: the time from start to exit, merges it waits for
// included.
void BM_LumidexIndex(benchmark::State& state) {
  const size_t num_docs = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder(ram_folder());
    const std::filesystem::path input = folder.path / "records.jsonl";
    const std::filesystem::path index_dir = folder.path / "index";
    {
      S3RecordGenerator generator(42);
      std::ofstream out(input, std::ios::binary);
      std::string line;
      for (size_t i = 0; i < num_docs; ++i) {
        const S3Record record = generator.next();
        line.clear();
        line += "{\"name\": ";
        append_json_string(line, record.name);
        line += fmt::format(", \"size\": \"{}\", \"bucket\": ", record.size);
        append_json_string(line, record.bucket);
        line += fmt::format(", \"mod_time\": \"{}\", \"type\": ", record.mod_time);
        append_json_string(line, record.type);
        line += "}\n";
        out << line;
      }
    }
    if (run_tool({LUMIDEX_TOOL, "create", index_dir.string(), "--schema", LUMIDEX_SCHEMA}, {}) != 0) {
      state.SkipWithError("lumidex create failed");
      return;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    double cpu_seconds = 0;
    const int status = run_tool({LUMIDEX_TOOL, "index", index_dir.string()}, input, &cpu_seconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (status != 0) {
      state.SkipWithError("lumidex index failed");
      return;
    }
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(index_dir)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    state.counters["docs_per_s"] = static_cast<double>(num_docs) / seconds;
    state.counters["cpu_us_per_doc"] = cpu_seconds * 1e6 / static_cast<double>(num_docs);
    state.counters["bytes_per_doc"] = static_cast<double>(bytes) / static_cast<double>(num_docs);
    // Where the bytes are, by file kind.
    std::map<std::string, uint64_t> by_kind;
    for (const auto& entry : std::filesystem::directory_iterator(index_dir)) {
      if (entry.is_regular_file()) by_kind[entry.path().extension().string()] += entry.file_size();
    }
    for (const auto& [kind, kind_bytes] : by_kind) {
      if (kind_bytes * 100 >= bytes) {
        state.counters["B_per_doc" + kind] = static_cast<double>(kind_bytes) / static_cast<double>(num_docs);
      }
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LumidexIndex)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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

// ---------------------------------------------------------------------------
// The per-commit cost budget.

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in microseconds: the
// budget is counted in CPU, which a machine shared with other work leaves
// far steadier than wall time.
double process_cpu_micros() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Mean process CPU microseconds of `step` over `reps` runs, `between`
// (untimed) after each.
double mean_micros(size_t reps, const std::function<void()>& step, const std::function<void()>& between = {}) {
  double total = 0;
  for (size_t i = 0; i < reps; ++i) {
    const double start = process_cpu_micros();
    step();
    total += process_cpu_micros() - start;
    if (between) between();
  }
  return total / static_cast<double>(reps);
}

// CPU nanoseconds of this process's threads whose name starts with `prefix`.
uint64_t thread_cpu_ns(std::string_view prefix) {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with(prefix)) continue;
    std::ifstream schedstat(base + "/schedstat");
    uint64_t ns = 0;
    schedstat >> ns;
    total += ns;
  }
  closedir(tasks);
  return total;
}

std::vector<S3Record> realistic_records(size_t count) {
  S3RecordGenerator generator(42);
  std::vector<S3Record> records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) records.push_back(generator.next());
  return records;
}

// SQLite FTS5 committing every record in a transaction of its own, on the
// same kind of folder: records per second.
struct PeerRun {
  double records_per_s = 0;
  double cpu_us_per_record = 0;
};

PeerRun sqlite_commit_per_record(const std::filesystem::path& parent, const std::vector<S3Record>& records) {
  Folder folder(parent);
  const std::string path = (folder.path / "fts5.db").string();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {};
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") ||
      !exec("CREATE VIRTUAL TABLE files USING fts5(name, size, bucket, mod_time, type)")) {
    sqlite3_close(db);
    return {};
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  auto start = Clock::now();
  const double cpu_start = process_cpu_micros();
  // Autocommit: one transaction per record.
  for (const S3Record& record : records) quarvix::bench::insert_record(insert, record);
  const double seconds = micros_since(start) / 1e6;
  const double cpu_us = process_cpu_micros() - cpu_start;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  const double n = static_cast<double>(records.size());
  return {n / seconds, cpu_us / n};
}

// The process's resident memory now, in MiB.
double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

struct RealRun {
  double rss_before_mb = 0;
  double rss_after_mb = 0;
  double records_per_s = 0;
  double merge_cpu_us_per_record = 0;
  double updater_cpu_us_per_record = 0;
  double wall_us_per_record = 0;
  double cpu_us_per_record = 0;
};

// The desktop program's way: every record added and committed on its own,
// merging on, the writer of the program (50 MB, default threads), term n-gram
// sections for the name alone unless `ngrams_for_every_field`.
RealRun commit_each_record(const std::filesystem::path& parent, const std::vector<S3Record>& records,
                           const QuarvixFields& fields, bool ngrams_for_every_field = false) {
  Folder folder(parent);
  lumidex::Index index = lumidex::Index::create_in_dir(folder.path, fields.schema).value();
  if (!ngrams_for_every_field) index.set_term_ngram_fields(std::vector{fields.name});
  std::optional<lumidex::IndexWriter> writer(index.writer(HEAP).value());
  std::vector<lumidex::Document> documents;
  documents.reserve(records.size());
  for (const S3Record& record : records) documents.push_back(quarvix::bench::to_document(record, fields));
  RealRun run;
  run.rss_before_mb = rss_mb();
  const uint64_t merge_before = thread_cpu_ns("merge_thread_");
  const uint64_t updater_before = thread_cpu_ns("segment_update");
  auto start = Clock::now();
  const double cpu_start = process_cpu_micros();
  for (lumidex::Document& document : documents) {
    (void)writer->add_document(std::move(document));
    (void)writer->commit();
  }
  const double wall_us = micros_since(start);
  (void)writer->segment_updater().wait_merging_threads();
  const double cpu_us = process_cpu_micros() - cpu_start;
  const double n = static_cast<double>(records.size());
  run.rss_after_mb = rss_mb();
  run.records_per_s = n / (wall_us / 1e6);
  run.wall_us_per_record = wall_us / n;
  run.cpu_us_per_record = cpu_us / n;
  run.merge_cpu_us_per_record = static_cast<double>(thread_cpu_ns("merge_thread_") - merge_before) / 1e3 / n;
  run.updater_cpu_us_per_record = static_cast<double>(thread_cpu_ns("segment_update") - updater_before) / 1e3 / n;
  writer.reset();
  return run;
}

// The fixed part of a commit through the real writer: one-record commits as
// the program makes them, CPU of every thread but the merge threads (the
// caller, the workers started and joined at each commit, the segment
// updater), per commit. Seconds, not minutes: for comparing a change to the
// commit path between two builds run one after the other.
void BM_CommitFixedPart(benchmark::State& state) {
  const QuarvixFields fields = QuarvixFields::make();
  const std::vector<S3Record> records = realistic_records(static_cast<size_t>(state.range(0)));
  const std::filesystem::path parent = ram_folder();
  for (auto _ : state) {
    const RealRun run = commit_each_record(parent, records, fields);
    state.counters["fixed_cpu_us"] = run.cpu_us_per_record - run.merge_cpu_us_per_record;
    state.counters["updater_cpu_us"] = run.updater_cpu_us_per_record;
    state.counters["merge_cpu_us"] = run.merge_cpu_us_per_record;
  }
}
BENCHMARK(BM_CommitFixedPart)->Arg(3'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

struct BudgetLine {
  std::string step;
  double micros;
};

// Each step of one commit of one record, measured alone on the same folder kind.
std::vector<BudgetLine> commit_steps(const std::filesystem::path& parent, const std::vector<S3Record>& records,
                                     const QuarvixFields& fields) {
  constexpr size_t REPS = 2000;
  std::vector<BudgetLine> lines;
  const size_t num_threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  const size_t budget = HEAP / num_threads;

  // add_document's batch reaching a worker blocked on the channel, and back.
  {
    auto [to_worker, worker_in] = lumidex::bounded_channel<lumidex::AddBatch>(10'000);
    auto [to_caller, caller_in] = lumidex::bounded_channel<lumidex::AddBatch>(10'000);
    std::thread worker([in = worker_in, out = to_caller]() mutable {
      while (auto batch = in.recv()) out.send(std::move(*batch));
    });
    to_caller.reset();
    const double round_trip = mean_micros(REPS, [&] {
      lumidex::AddBatch batch;
      batch.reserve(1);
      batch.push_back({0, lumidex::Document()});
      to_worker.send(std::move(batch));
      (void)caller_in.recv();
    });
    to_worker.reset();
    worker.join();
    lines.push_back({"channel hand-off", round_trip / 2});
  }

  // The barrier: the channel swapped, every worker joined and a new one
  // started, as the writer does it: named threads on stacks the writer keeps
  // (8 MiB each with a guard page), each new worker on a joined one's.
  {
    constexpr size_t STACK = size_t{8} << 20;
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<char*> stacks;
    for (size_t i = 0; i < num_threads; ++i) {
      void* mapped =
          mmap(nullptr, guard + STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      mprotect(mapped, guard, PROT_NONE);
      stacks.push_back(static_cast<char*>(mapped) + guard);
    }
    using Body = std::move_only_function<void()>;
    auto start_workers = [&](const lumidex::AddBatchReceiver& receiver, std::vector<pthread_t>& workers) {
      for (size_t i = 0; i < num_threads; ++i) {
        auto* body = new Body([receiver] {
          pthread_setname_np(pthread_self(), "thrd-lumidex-in");
          while (receiver.recv()) {
          }
        });
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stacks[i], STACK);
        pthread_t thread;
        pthread_create(
            &thread, &attributes,
            [](void* arg) -> void* {
              std::unique_ptr<Body> owned(static_cast<Body*>(arg));
              (*owned)();
              return nullptr;
            },
            body);
        pthread_attr_destroy(&attributes);
        workers.push_back(thread);
      }
    };
    auto [sender, receiver] = lumidex::bounded_channel<lumidex::AddBatch>(10'000);
    std::vector<pthread_t> workers;
    start_workers(receiver, workers);
    receiver.reset();
    const double barrier = mean_micros(REPS / 4, [&] {
      auto [next_sender, next_receiver] = lumidex::bounded_channel<lumidex::AddBatch>(10'000);
      std::swap(sender, next_sender);
      next_sender.reset();
      for (pthread_t worker : workers) pthread_join(worker, nullptr);
      workers.clear();
      start_workers(next_receiver, workers);
    });
    sender.reset();
    for (pthread_t worker : workers) pthread_join(worker, nullptr);
    for (char* stack : stacks) munmap(stack - guard, guard + STACK);
    lines.push_back({"worker barrier (join + start)", barrier});
  }

  Folder folder(parent);
  lumidex::Index index = lumidex::Index::create_in_dir(folder.path, fields.schema).value();
  index.set_term_ngram_fields(std::vector{fields.name});  // as the program
  const lumidex::ManagedDirectory& directory = index.directory();
  // Files of the last few segments stay, as at steady state; older ones go
  // (untimed) so the managed list keeps its steady-state length.
  std::vector<lumidex::SegmentMeta> living;
  // The living files as the segment updater gathers them.
  auto living_files = [&] {
    std::unordered_set<std::string> files;
    files.reserve(living.size() * std::size(lumidex::ALL_SEGMENT_FILE_KINDS) + 1);
    for (const auto& meta : living) meta.add_files_to(files);
    files.insert(lumidex::META_FILEPATH.string());
    return files;
  };
  auto collect = [&] {
    if (living.size() < 16) return;
    living.erase(living.begin(), living.begin() + 8);
    (void)directory.garbage_collect(living_files);
  };
  size_t next_record = 0;
  auto record = [&]() -> const S3Record& { return records[next_record++ % records.size()]; };

  // Registering the six files of a new segment in .managed.json.
  double registering = 0;
  {
    registering = mean_micros(
        REPS,
        [&] {
          lumidex::Segment segment = index.new_segment();
          std::vector<std::filesystem::path> paths;
          for (auto kind : {lumidex::SegmentFileKind::Store, lumidex::SegmentFileKind::FastFields,
                            lumidex::SegmentFileKind::FieldNorms, lumidex::SegmentFileKind::Terms,
                            lumidex::SegmentFileKind::Postings, lumidex::SegmentFileKind::Positions}) {
            paths.push_back(segment.relative_path(kind));
          }
          (void)directory.register_files_as_managed(paths);
          living.push_back(segment.meta());
        },
        collect);
  }
  // Setting up a segment writer (tables, analyzers, the six files opened and
  // registered), then one record indexed and the six files serialized.
  double set_up = 0;
  double serialize = 0;
  for (size_t i = 0; i < REPS; ++i) {
    lumidex::Segment segment = index.new_segment();
    lumidex::Document document = quarvix::bench::to_document(record(), fields);
    double start = process_cpu_micros();
    lumidex::SegmentWriter writer = lumidex::SegmentWriter::for_segment(budget, segment, index.schema()).value();
    set_up += process_cpu_micros() - start;
    start = process_cpu_micros();
    (void)writer.add_document({0, std::move(document)});
    (void)std::move(writer).finalize();
    serialize += process_cpu_micros() - start;
    living.push_back(segment.meta().with_max_doc(1));
    collect();
  }
  lines.push_back({"segment writer set-up (opening the six files)", set_up / REPS - registering});
  lines.push_back({"indexing the record, serializing the six files", serialize / REPS});
  lines.push_back({"registering the six files (.managed.json)", registering});

  // meta.json of a steady-state commit: about a dozen segments.
  {
    std::vector<lumidex::SegmentMeta> metas(living.end() - std::min<size_t>(12, living.size()), living.end());
    lumidex::IndexMeta meta = index.load_metas().value();
    meta.segments = metas;
    lines.push_back({"meta.json", mean_micros(REPS, [&] { (void)lumidex::save_metas(meta, directory); })});
  }

  // Garbage collection after a commit and a merge's end: the scan with
  // nothing to delete twice, plus deleting one segment's files (every
  // committed segment's files go once, when its merge has ended).
  {
    const double scan = mean_micros(REPS, [&] { (void)directory.garbage_collect(living_files); });
    const double with_deletes = mean_micros(
        REPS / 4,
        [&] {
          living.erase(living.begin());
          (void)directory.garbage_collect(living_files);
        },
        [&] {
          lumidex::Segment segment = index.new_segment();
          lumidex::SegmentWriter writer = lumidex::SegmentWriter::for_segment(budget, segment, index.schema()).value();
          (void)writer.add_document({0, quarvix::bench::to_document(record(), fields)});
          (void)std::move(writer).finalize();
          living.push_back(segment.meta().with_max_doc(1));
        });
    lines.push_back({"garbage collection", scan + with_deletes});
  }

  // The merge policy asked after the segment's hand-over and after the commit.
  {
    lumidex::LogMergePolicy policy;
    std::vector<lumidex::SegmentMeta> metas(living.end() - std::min<size_t>(8, living.size()), living.end());
    lines.push_back({"merge consideration",
                     2 * mean_micros(REPS, [&] { benchmark::DoNotOptimize(policy.compute_merge_candidates(metas)); })});
  }
  return lines;
}

// The steps of the budget alone (a few seconds instead of minutes), for
// comparing a change to one step: CPU us per commit of one record.
void BM_CommitSteps(benchmark::State& state) {
  const QuarvixFields fields = QuarvixFields::make();
  const std::vector<S3Record> records = realistic_records(2'000);
  const std::filesystem::path parent = ram_folder();
  for (auto _ : state) {
    const std::vector<BudgetLine> lines = commit_steps(parent, records, fields);
    double sum = 0;
    std::printf("\nSteps of one commit of one record, %s (CPU us per commit, all threads)\n", parent.c_str());
    for (const BudgetLine& line : lines) {
      std::printf("  %-50s %9.1f\n", line.step.c_str(), line.micros);
      sum += line.micros;
    }
    std::printf("  %-50s %9.1f\n\n", "sum of the steps", sum);
    state.counters["sum_us"] = sum;
  }
}
BENCHMARK(BM_CommitSteps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The per-commit cost budget: printed as a table (microseconds per commit of
// one record on a RAM folder), with the real rate and SQLite FTS5's.
void BM_CommitBudget(benchmark::State& state) {
  const size_t num_records = static_cast<size_t>(state.range(0));
  const QuarvixFields fields = QuarvixFields::make();
  const std::vector<S3Record> records = realistic_records(num_records);
  const std::filesystem::path parent = ram_folder();
  for (auto _ : state) {
    std::vector<BudgetLine> lines = commit_steps(parent, records, fields);
    const RealRun run = commit_each_record(parent, records, fields);
    const RealRun every_field = commit_each_record(parent, records, fields, true);
    const PeerRun fts5 = sqlite_commit_per_record(parent, records);
    lines.push_back({"merge CPU per committed record (merge threads)", run.merge_cpu_us_per_record});
    double sum = 0;
    std::printf("\nOne commit of one record, %s, %zu realistic names (CPU us per commit, all threads)\n",
                parent.c_str(), num_records);
    for (const BudgetLine& line : lines) {
      std::printf("  %-50s %9.1f\n", line.step.c_str(), line.micros);
      sum += line.micros;
    }
    std::printf("  %-50s %9.1f\n", "sum of the steps", sum);
    std::printf("  %-50s %9.1f\n", "measured: CPU per commit, merges included", run.cpu_us_per_record);
    std::printf("  %-50s %9.1f\n", "  of which the segment updater thread", run.updater_cpu_us_per_record);
    std::printf("  %-50s %9.1f\n", "  with n-gram sections for every field", every_field.cpu_us_per_record);
    std::printf("  %-50s %9.1f\n", "measured: wall time per commit", run.wall_us_per_record);
    std::printf("  resident memory: %.1f MiB before the %zu commits, %.1f MiB after\n", run.rss_before_mb, num_records,
                run.rss_after_mb);
    const double cpu_rate = 1e6 / run.cpu_us_per_record;
    const double fts5_cpu_rate = fts5.cpu_us_per_record > 0 ? 1e6 / fts5.cpu_us_per_record : 0.0;
    std::printf(
        "  lumidex: %.0f records/s (%.0f per CPU second); SQLite FTS5 (WAL, synchronous=NORMAL): %.0f "
        "records/s (%.0f per CPU second); ratio %.2f (per CPU second %.2f)\n\n",
        run.records_per_s, cpu_rate, fts5.records_per_s, fts5_cpu_rate,
        fts5.records_per_s > 0 ? run.records_per_s / fts5.records_per_s : 0.0,
        fts5_cpu_rate > 0 ? cpu_rate / fts5_cpu_rate : 0.0);
    state.counters["docs_per_s"] = run.records_per_s;
    state.counters["docs_per_cpu_s"] = cpu_rate;
    state.counters["fts5_docs_per_s"] = fts5.records_per_s;
    state.counters["fts5_docs_per_cpu_s"] = fts5_cpu_rate;
    state.counters["rss_growth_mb"] = run.rss_after_mb - run.rss_before_mb;
  }
}
BENCHMARK(BM_CommitBudget)->Arg(20'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
