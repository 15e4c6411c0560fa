// Search latency as the desktop program sees it, against SQLite FTS5 and
// `grep -m 10`, over the same S3-like names, in one run.
//
//   scripts/bench search_bench [--sizes 100000,1000000] [--budget-ms 1500] [--only TYPED] [--old 0|1]
//
// Per key press the program opens a fresh reader on its index, compiles the
// typed text into a regex query (every `*` becomes `.*`, and `.*` is appended
// unless the text ends in `*`), keeps the top ten hits and loads their stored
// documents. Each query kind is timed that way ("fresh") and with one reader
// and searcher kept across queries ("warm"), p50 and p99 in milliseconds.
// The peers get the same names: an FTS5 table with the unicode61 tokenizer
// for word and prefix queries and one with the trigram tokenizer for infix
// queries (opened per query, "fresh", or kept, "warm"), and grep over a file
// with one name per line. Ratios above 1 mean Lumidex is slower.
//
// The names are realistic S3 keys (NameProfile::RealWorld: ids, hashes,
// UUIDs, dates, numbered parts, about 1.35 distinct name terms per name);
// each size also prints its count of distinct name terms. With --old 1 (the
// default) each query kind gets a second row over the earlier generator's
// names (NameProfile::RepeatedWords, which repeat their words, so a walk
// over every term is cheap there), Lumidex fresh against FTS5 fresh only.
//
// The indexes (one commit of generated records), the SQLite database and the
// names file are built once per size and generator into
// build/release/bench-cache/search and reused by later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fts5_records.h"
#include "bench/s3_records.h"
#include "engine/collector/top_docs.h"
#include "engine/core/index.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/segment_updater.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "engine/termdict/term_merger.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quarvix::bench::NameProfile;
using quarvix::bench::QuarvixFields;
using quarvix::bench::S3RecordGenerator;
using quarvix::bench::to_document;

// Bump when the generated data or the cache layout changes.
constexpr std::string_view CACHE_VERSION = "search-cache 4";
constexpr size_t WRITER_HEAP = 50'000'000;
constexpr size_t LIMIT = 10;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "search_bench: %s\n", message.c_str());
  std::exit(1);
}

// CPU time of every thread of the process (the writer's and the merger's too).
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The desktop program's pattern for the text typed in the search box.
std::string desktop_pattern(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (c == '*') {
      pattern += ".*";
    } else {
      pattern += c;
    }
  }
  if (!text.ends_with('*')) pattern += ".*";
  return pattern;
}

struct QueryKind {
  std::string_view typed;  // what the user types
  std::string_view what;   // why this kind is in the list
  std::string_view fts5;   // the nearest FTS5 statement
  std::string_view grep;   // the nearest `grep -i -E` pattern
};

// `words` uses unicode61, `grams` the trigram tokenizer (LIKE runs on its
// index when the pattern holds three literal characters in a row, and scans
// the table otherwise).
constexpr QueryKind KINDS[] = {
    {"report", "common word as prefix", "SELECT rowid, * FROM words WHERE words MATCH 'report*' LIMIT 10", "report"},
    {"*final", "infix", "SELECT rowid, * FROM grams WHERE grams MATCH 'final' LIMIT 10", "final"},
    {"inv*2021", "prefix with a gap", "SELECT rowid, * FROM grams WHERE name LIKE '%inv%2021%' LIMIT 10", "inv.*2021"},
    {"a.c", "any character", "SELECT rowid, * FROM grams WHERE name LIKE '%a_c%' LIMIT 10", "a.c"},
    {"zzzz", "no hit", "SELECT rowid, * FROM words WHERE words MATCH 'zzzz*' LIMIT 10", "zzzz"},
    {"", "empty query", "SELECT rowid, * FROM words LIMIT 10", ""},
    {"*e", "one-letter infix", "SELECT rowid, * FROM grams WHERE name LIKE '%e%' LIMIT 10", "e"},
    {"*2", "one-digit infix (*2021 typed)", "SELECT rowid, * FROM grams WHERE name LIKE '%2%' LIMIT 10", "2"},
    {"*pd", "two-letter infix", "SELECT rowid, * FROM grams WHERE name LIKE '%pd%' LIMIT 10", "pd"},
    {"[0-9]+", "class, no literal", "SELECT rowid, * FROM grams WHERE name GLOB '*[0-9]*' LIMIT 10", "[0-9]+"},
    {"*x*z", "letters apart", "SELECT rowid, * FROM grams WHERE name LIKE '%x%z%' LIMIT 10", "x.*z"},
};

struct Latency {
  double p50 = 0, p99 = 0;
  size_t samples = 0;
  size_t hits = 0;  // of the last sample
};

// Runs `sample` (which returns its hit count) until the budget is spent, at
// least 5 and at most 2,000 times.
template <typename F>
Latency measure(double budget_ms, F&& sample) {
  std::vector<double> times;
  size_t hits = 0;
  const auto start = Clock::now();
  while (times.size() < 5 || (times.size() < 2000 && ms_since(start) < budget_ms)) {
    const auto begin = Clock::now();
    hits = sample();
    times.push_back(ms_since(begin));
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))]; };
  return Latency{at(0.50), at(0.99), times.size(), hits};
}

// ---- the data, built once per size ----

struct Dataset {
  fs::path folder;
  fs::path lumidex() const { return folder / "lumidex"; }
  fs::path sqlite() const { return folder / "fts.db"; }
  fs::path names() const { return folder / "names.txt"; }
  fs::path stamp() const { return folder / "complete"; }
};

void exec_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    die(std::string("sqlite: ") + sql + ": " + text);
  }
}

void build_dataset(const Dataset& data, size_t num_names, NameProfile profile) {
  fs::remove_all(data.folder);
  fs::create_directories(data.lumidex());
  const QuarvixFields fields = QuarvixFields::make();
  std::vector<quarvix::bench::S3Record> records;
  records.reserve(num_names);
  S3RecordGenerator generator(42, profile);
  for (size_t i = 0; i < num_names; ++i) records.push_back(generator.next());

  auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  {
    auto index = lumidex::Index::create_in_dir(data.lumidex(), fields.schema);
    if (!index) die("create index: " + index.error().display());
    index->set_term_ngram_fields(std::vector{fields.name});  // as the program
    auto writer = index->writer(WRITER_HEAP);
    if (!writer) die("writer: " + writer.error().display());
    for (const auto& record : records) {
      if (auto added = writer->add_document(to_document(record, fields)); !added) die(added.error().display());
    }
    if (auto committed = writer->commit(); !committed) die("commit: " + committed.error().display());
    if (auto merged = writer->segment_updater().wait_merging_threads(); !merged) die(merged.error().display());
  }
  std::printf("  lumidex index of %zu names: %.1f s, %.1f s of CPU\n", num_names, ms_since(start) / 1000,
              process_cpu_seconds() - cpu_start);
  uintmax_t index_bytes = 0;
  uintmax_t ngram_bytes = 0;
  for (const auto& entry : fs::directory_iterator(data.lumidex())) {
    if (!entry.is_regular_file()) continue;
    index_bytes += entry.file_size();
    if (entry.path().extension() == ".ngram") ngram_bytes += entry.file_size();
  }
  std::printf("  lumidex index: %ju bytes, of which the term n-gram files %ju\n", index_bytes, ngram_bytes);

  start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(data.sqlite().c_str(), &db) != SQLITE_OK) die("sqlite open");
  exec_sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  exec_sql(db,
           "CREATE VIRTUAL TABLE words USING fts5(name, size UNINDEXED, bucket UNINDEXED, mod_time UNINDEXED,"
           " type UNINDEXED, tokenize='unicode61');"
           "CREATE VIRTUAL TABLE grams USING fts5(name, size UNINDEXED, bucket UNINDEXED, mod_time UNINDEXED,"
           " type UNINDEXED, tokenize='trigram');");
  exec_sql(db, "BEGIN");
  for (const char* table : {"words", "grams"}) {
    sqlite3_stmt* insert = nullptr;
    const std::string sql = fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?, ?)", table);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    for (const auto& record : records) {
      if (quarvix::bench::insert_record(insert, record) != SQLITE_DONE) die(sqlite3_errmsg(db));
    }
    sqlite3_finalize(insert);
  }
  exec_sql(db, "COMMIT");
  exec_sql(db, "INSERT INTO words(words) VALUES('optimize'); INSERT INTO grams(grams) VALUES('optimize');");
  sqlite3_close(db);
  std::printf("  sqlite fts5 tables: %.1f s\n", ms_since(start) / 1000);

  std::ofstream names(data.names());
  for (const auto& record : records) names << record.name << '\n';
  names.close();
  std::ofstream(data.stamp()) << CACHE_VERSION << ' ' << num_names << '\n';
}

Dataset prepare(const fs::path& cache, size_t num_names, NameProfile profile) {
  Dataset data{cache / (profile == NameProfile::RealWorld ? std::to_string(num_names)
                                                          : fmt::format("{}-repeated-words", num_names))};
  std::string stamp;
  if (std::ifstream in(data.stamp()); in) std::getline(in, stamp);
  const bool fresh = stamp == fmt::format("{} {}", CACHE_VERSION, num_names);
  // An index the engine can no longer read (its format moved on) is rebuilt.
  if (!fresh || !lumidex::Index::open_in_dir(data.lumidex()).has_value() ||
      !lumidex::Index::open_in_dir(data.lumidex())->reader().has_value()) {
    std::printf("building the data for %zu names in %s\n", num_names, data.folder.c_str());
    build_dataset(data, num_names, profile);
  }
  return data;
}

// Distinct terms of the field over every segment (a term in several segments
// counts once).
size_t distinct_terms(const lumidex::Searcher& searcher, lumidex::Field field) {
  std::vector<std::shared_ptr<const lumidex::InvertedIndexReader>> readers;
  std::vector<lumidex::TermStreamer> streams;
  for (const lumidex::SegmentReader& reader : searcher.segment_readers()) {
    auto inverted_index = reader.inverted_index(field);
    if (!inverted_index) die(inverted_index.error().display());
    readers.push_back(*inverted_index);
    streams.push_back(readers.back()->terms().stream());
  }
  lumidex::TermMerger merger(std::move(streams));
  size_t count = 0;
  while (merger.advance()) ++count;
  if (merger.error()) die(merger.error()->display());
  return count;
}

// ---- one sample of each engine ----

// Medians of the parts of a fresh search, in milliseconds.
struct Phases {
  std::vector<double> open, compile, search, docs;
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

size_t lumidex_fresh(const lumidex::Index& index, lumidex::Field name, const std::string& pattern, Phases& phases) {
  auto start = Clock::now();
  // As the program does: a reader with the default settings.
  auto reader = index.reader();
  if (!reader) die("reader: " + reader.error().display());
  auto searcher = reader->searcher();
  phases.open.push_back(ms_since(start));
  start = Clock::now();
  auto query = lumidex::RegexQuery::from_pattern(pattern, name);
  if (!query) die(query.error().display());
  phases.compile.push_back(ms_since(start));
  start = Clock::now();
  auto hits = searcher->search(*query, lumidex::TopDocs::with_limit(LIMIT));
  if (!hits) die(hits.error().display());
  phases.search.push_back(ms_since(start));
  start = Clock::now();
  for (const auto& [score, address] : *hits) {
    auto doc = searcher->doc(address);
    if (!doc) die(doc.error().display());
    benchmark::DoNotOptimize(searcher->schema().to_json(*doc));
  }
  phases.docs.push_back(ms_since(start));
  return hits->size();
}

size_t lumidex_warm(const lumidex::Searcher& searcher, lumidex::Field name, const std::string& pattern) {
  auto query = lumidex::RegexQuery::from_pattern(pattern, name);
  if (!query) die(query.error().display());
  auto hits = searcher.search(*query, lumidex::TopDocs::with_limit(LIMIT));
  if (!hits) die(hits.error().display());
  for (const auto& [score, address] : *hits) {
    auto doc = searcher.doc(address);
    if (!doc) die(doc.error().display());
    benchmark::DoNotOptimize(searcher.schema().to_json(*doc));
  }
  return hits->size();
}

size_t sqlite_query(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  size_t rows = 0;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    ++rows;
    for (int column = 1; column <= 5; ++column) benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
  }
  if (step != SQLITE_DONE) die(sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  return rows;
}

sqlite3* sqlite_open(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("sqlite open");
  return db;
}

// `grep -m 10 -i -E PATTERN FILE` with LC_ALL=C, its output read from a pipe
// (grep stops at the first match when it writes to /dev/null).
size_t grep_query(const fs::path& file, std::string_view pattern) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string pattern_arg(pattern);
  std::string file_arg = file.string();
  char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-m"), const_cast<char*>("10"),
                  const_cast<char*>("-i"),   const_cast<char*>("-E"), pattern_arg.data(),
                  const_cast<char*>("--"),   file_arg.data(),         nullptr};
  char lc_all[] = "LC_ALL=C";
  char* envp[] = {lc_all, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/grep", &actions, nullptr, argv, envp) != 0) die("cannot start grep");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  size_t lines = 0;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) lines += std::count(buffer, buffer + n, '\n');
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return lines;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<size_t> parse_sizes(std::string_view text) {
  std::vector<size_t> sizes;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    sizes.push_back(std::stoull(std::string(text.substr(0, comma))));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {100'000, 1'000'000};
  double budget_ms = 1500;
  std::optional<std::string> only;  // one query kind, by its typed text (for a profiler)
  bool old_generator = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--sizes") {
      sizes = parse_sizes(argv[i + 1]);
    } else if (option == "--only") {
      only = argv[i + 1];
    } else if (option == "--budget-ms") {
      budget_ms = std::stod(argv[i + 1]);
    } else if (option == "--old") {
      old_generator = std::string_view(argv[i + 1]) != "0";
    } else {
      die("usage: search_bench [--sizes N,N] [--budget-ms MS] [--only TYPED] [--old 0|1]");
    }
  }
  const fs::path cache = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-cache" / "search";

  std::printf("load before: %s\n", load_average().c_str());
  for (const size_t num_names : sizes) {
    const Dataset data = prepare(cache, num_names, NameProfile::RealWorld);
    auto index = lumidex::Index::open_in_dir(data.lumidex());
    if (!index) die(index.error().display());
    const lumidex::Field name = *index->schema().get_field("name");
    auto warm_reader = index->reader_builder().reload_policy(lumidex::ReloadPolicy::Manual).try_into();
    if (!warm_reader) die(warm_reader.error().display());
    auto warm_searcher = warm_reader->searcher();
    sqlite3* warm_db = sqlite_open(data.sqlite());

    // The earlier generator's names, for its second row.
    std::optional<Dataset> old_data;
    std::optional<lumidex::Index> old_index;
    if (old_generator) {
      old_data = prepare(cache, num_names, NameProfile::RepeatedWords);
      auto opened = lumidex::Index::open_in_dir(old_data->lumidex());
      if (!opened) die(opened.error().display());
      old_index = std::move(*opened);
    }
    std::string old_terms;
    if (old_index) {
      auto reader = old_index->reader_builder().reload_policy(lumidex::ReloadPolicy::Manual).try_into();
      if (!reader) die(reader.error().display());
      auto searcher = reader->searcher();
      old_terms = fmt::format("; earlier generator (second rows): {} distinct name terms in {} segments",
                              distinct_terms(*searcher, name), searcher->segment_readers().size());
    }

    std::printf("\n%zu names, %zu distinct name terms, %zu segments%s\n", num_names,
                distinct_terms(*warm_searcher, name), warm_searcher->segment_readers().size(), old_terms.c_str());
    std::printf("p50 / p99 ms (samples); ratio = Lumidex p50 / peer p50\n");
    std::printf("%-10s %-22s %-19s %-19s %-19s %-19s %-19s %7s %7s %7s\n", "typed", "pattern", "lumidex fresh",
                "lumidex warm", "fts5 fresh", "fts5 warm", "grep -m 10", "÷fts5 f", "÷fts5 w", "÷grep");
    std::vector<std::pair<std::string, Phases>> breakdown;
    for (const QueryKind& kind : KINDS) {
      if (only && *only != kind.typed) continue;
      const std::string pattern = desktop_pattern(kind.typed);
      Phases phases;
      const Latency fresh = measure(budget_ms, [&] { return lumidex_fresh(*index, name, pattern, phases); });
      const Latency warm = measure(budget_ms, [&] { return lumidex_warm(*warm_searcher, name, pattern); });
      const Latency fts_fresh = measure(budget_ms, [&] {
        sqlite3* db = sqlite_open(data.sqlite());
        const size_t rows = sqlite_query(db, kind.fts5);
        sqlite3_close(db);
        return rows;
      });
      const Latency fts_warm = measure(budget_ms, [&] { return sqlite_query(warm_db, kind.fts5); });
      const Latency grep = measure(budget_ms, [&] { return grep_query(data.names(), kind.grep); });
      auto cell = [](const Latency& l) { return fmt::format("{:.3f}/{:.3f} ({})", l.p50, l.p99, l.samples); };
      std::printf("%-10s %-22s %-19s %-19s %-19s %-19s %-19s %7.2f %7.2f %7.2f\n",
                  fmt::format("'{}'", kind.typed).c_str(), pattern.c_str(), cell(fresh).c_str(), cell(warm).c_str(),
                  cell(fts_fresh).c_str(), cell(fts_warm).c_str(), cell(grep).c_str(), fresh.p50 / fts_fresh.p50,
                  warm.p50 / fts_warm.p50, fresh.p50 / grep.p50);
      if (fresh.hits != warm.hits) die("fresh and warm searches disagree on " + pattern);
      std::printf("%-10s %-22s hits: lumidex %zu, fts5 %zu, grep %zu  (%s; fts5: %s)\n", "", "", fresh.hits,
                  fts_fresh.hits, grep.hits, std::string(kind.what).c_str(), std::string(kind.fts5).c_str());
      if (old_index) {
        Phases ignored;
        const Latency old_fresh = measure(budget_ms, [&] { return lumidex_fresh(*old_index, name, pattern, ignored); });
        const Latency old_fts = measure(budget_ms, [&] {
          sqlite3* db = sqlite_open(old_data->sqlite());
          const size_t rows = sqlite_query(db, kind.fts5);
          sqlite3_close(db);
          return rows;
        });
        std::printf("%-10s %-22s %-19s %-19s %-19s %-19s %-19s %7.2f   (earlier generator)\n", "", "",
                    cell(old_fresh).c_str(), "", cell(old_fts).c_str(), "", "", old_fresh.p50 / old_fts.p50);
      }
      breakdown.emplace_back(pattern, std::move(phases));
    }
    std::printf("\nwhere a fresh search's time goes at %zu names (medians, ms)\n", num_names);
    std::printf("%-22s %12s %12s %12s %12s\n", "pattern", "open reader", "compile", "search", "stored docs");
    for (const auto& [pattern, phases] : breakdown) {
      std::printf("%-22s %12.3f %12.3f %12.3f %12.3f\n", pattern.c_str(), Phases::median(phases.open),
                  Phases::median(phases.compile), Phases::median(phases.search), Phases::median(phases.docs));
    }
    sqlite3_close(warm_db);
  }
  std::printf("\nload after: %s\n", load_average().c_str());
  return 0;
}
