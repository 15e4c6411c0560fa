// lumidex index DIR [--commit-every N] [--threads N] [--memory BYTES]:
// adds the JSON documents of standard input (one object per line) to the
// index in DIR, committing every N documents and at the end, then waits for
// the merges the commits started.
//
// A line that is not a document of the schema is reported with its number
// and skipped; the count of skipped lines is printed at the end and makes the
// exit status 1. Progress goes to standard error, as a live line when it is
// a terminal.
#include "engine/core/index.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/indexer/index_writer.h"
#include "engine/schema/document_json.h"
#include "tools/lumidex/arguments.h"
#include "tools/lumidex/command.h"
#include "tools/lumidex/flat_document.h"
#include "tools/lumidex/open_index.h"

namespace lumidex::tool {
namespace {

// The writer's memory for all its threads. A bulk load is what this command
// is for: with 100 MB a segment holds about 150,000 realistic names, so a
// million make seven segments and no merge at the end, where 50 MB made
// thirteen and a merge of eight (a quarter of the CPU), and a lower peak of
// resident memory besides.
constexpr uint64_t DEFAULT_MEMORY = 100'000'000;
// Documents per hand-off to the writer; the writer's pipeline holds 10,000
// hand-offs, so a small batch keeps what can wait in memory small.
constexpr size_t BATCH_SIZE = 32;

class Progress {
 public:
  Progress() : live_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

  void tick(uint64_t documents) {
    if (!live_ || documents % 1024 != 0) return;
    auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r%llu documents, %.0f documents/s   ", static_cast<unsigned long long>(documents),
                 rate(documents, now));
  }
  void finish(uint64_t documents) {
    auto now = Clock::now();
    if (live_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%llu documents indexed in %.2f s, %.0f documents/s\n",
                 static_cast<unsigned long long>(documents), seconds(now), rate(documents, now));
  }

 private:
  using Clock = std::chrono::steady_clock;
  double seconds(Clock::time_point now) const { return std::chrono::duration<double>(now - start_).count(); }
  double rate(uint64_t documents, Clock::time_point now) const {
    double s = seconds(now);
    return s > 0 ? static_cast<double>(documents) / s : 0.0;
  }
  bool live_;
  Clock::time_point start_;
  Clock::time_point last_;
};

// The buffer POSIX getline grows; freed once, at the end.
struct LineBuffer {
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(data); }
  char* data = nullptr;
  size_t capacity = 0;
};

}  // namespace

int run_index(std::span<const std::string_view> args) {
  constexpr std::string_view WITH_VALUE[] = {"--commit-every", "--threads", "--memory"};
  Arguments parsed = Arguments::parse(args, WITH_VALUE, {});
  if (!parsed.error.empty()) return fail(parsed.error);
  if (parsed.positional.size() != 1) {
    return fail("usage: lumidex index DIR [--commit-every N] [--threads N] [--memory BYTES] < documents.jsonl");
  }
  std::optional<uint64_t> commit_every, threads;
  uint64_t memory = DEFAULT_MEMORY;
  if (auto text = parsed.value("--commit-every")) {
    if (!(commit_every = parse_positive(*text))) return fail("--commit-every needs a positive number");
  }
  if (auto text = parsed.value("--threads")) {
    if (!(threads = parse_positive(*text))) return fail("--threads needs a positive number");
  }
  if (auto text = parsed.value("--memory")) {
    auto value = parse_positive(*text);
    if (!value) return fail("--memory needs a positive number of bytes");
    memory = *value;
  }

  const std::filesystem::path dir(parsed.positional[0]);
  auto index = open_index(dir);
  if (!index) return fail(index.error());
  auto writer = threads ? index->writer_with_num_threads(*threads, memory) : index->writer(memory);
  if (!writer) return fail("cannot open a writer on '" + dir.string() + "': " + writer.error().display());

  const Schema& schema = index->schema();
  Progress progress;
  uint64_t line_number = 0, documents = 0, skipped = 0, since_commit = 0;
  // POSIX getline reads a line per call from stdio's buffer; std::getline
  // on std::cin, synchronised with stdio, reads it one character at a time.
  LineBuffer buffer;
  ssize_t length = 0;
  // Documents go to the writer in small batches: one hand-off to a worker
  // per batch instead of one per line.
  std::vector<Document> batch;
  auto flush = [&]() -> bool {
    if (batch.empty()) return true;
    std::vector<Document> sent = std::move(batch);
    batch.clear();
    batch.reserve(BATCH_SIZE);
    if (auto added = writer->add_documents(std::move(sent)); !added) {
      fail("indexing failed at line " + std::to_string(line_number) + ": " + added.error().display());
      return false;
    }
    return true;
  };
  while ((length = ::getline(&buffer.data, &buffer.capacity, stdin)) >= 0) {
    std::string_view line(buffer.data, static_cast<size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Most lines take the short way; the others, and every bad one, the
    // full parser.
    std::optional<Document> flat = parse_flat_document(schema, line);
    auto document = flat ? std::expected<Document, std::string>(*std::move(flat)) : parse_document_json(schema, line);
    if (!document) {
      std::fprintf(stderr, "lumidex: line %llu skipped: %s\n", static_cast<unsigned long long>(line_number),
                   document.error().c_str());
      ++skipped;
      continue;
    }
    batch.push_back(*std::move(document));
    if (batch.size() == BATCH_SIZE && !flush()) return EXIT_ERROR;
    ++documents;
    progress.tick(documents);
    if (commit_every && ++since_commit == *commit_every) {
      since_commit = 0;
      if (!flush()) return EXIT_ERROR;
      if (auto committed = writer->commit(); !committed) return fail("commit failed: " + committed.error().display());
    }
  }
  if (!flush()) return EXIT_ERROR;
  if (auto committed = writer->commit(); !committed) return fail("commit failed: " + committed.error().display());
  // Leave a settled index: merges started by the commits end before we do.
  if (auto settled = writer->segment_updater().wait_merging_threads(); !settled) {
    return fail("waiting for merges failed: " + settled.error().display());
  }
  progress.finish(documents);
  if (skipped > 0) {
    std::fprintf(stderr, "lumidex: %llu malformed lines skipped\n", static_cast<unsigned long long>(skipped));
    return EXIT_SKIPPED;
  }
  return EXIT_OK;
}

}  // namespace lumidex::tool
