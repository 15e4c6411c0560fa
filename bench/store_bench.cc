// Document store: write throughput of S3-listing-like documents, and random
// lookup latency with a cold (no cache) and a warm block cache.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/vint.h"
#include "engine/common/writer.h"
#include "engine/store/store_reader.h"
#include "engine/store/store_writer.h"

namespace lumidex {
namespace {

// Builds a million synthetic documents and times writing them into an in-memory store and reading
// random ones back. The corpus and the finished store are each built once, on first use, and
// shared by the benchmarks that follow. The write benchmark makes a new store in each iteration,
// while the read benchmarks open their own reader over a copy of one shared store.
constexpr size_t NUM_DOCS = 1000000;

// One stored document shaped like the application's: five short text fields
// (name, size, bucket, mod_time, type), each as field id, type tag and text.
std::vector<uint8_t> listing_document(std::mt19937_64& rng, size_t i) {
  static const char* const TYPES[] = {"object", "object", "object", "bucket"};
  static const char* const BUCKETS[] = {"prod-assets", "team-backups", "logs-2026", "media-archive"};
  std::string name = "reports/2026/" + std::to_string(rng() % 12 + 1) + "/invoice-" + std::to_string(i) + "-" +
                     std::to_string(rng() % 100000) + ".pdf";
  // The digits are drawn so that each timestamp is valid and 20 characters long: days run from 10
  // to 18 and minutes from 10 to 19, as in 2026-03-14T07:15:00Z.
  std::string values[5] = {name, std::to_string(rng() % 50000000), BUCKETS[rng() % 4],
                           "2026-0" + std::to_string(rng() % 9 + 1) + "-1" + std::to_string(rng() % 9) + "T0" +
                               std::to_string(rng() % 10) + ":1" + std::to_string(rng() % 10) + ":00Z",
                           TYPES[rng() % 4]};
  std::vector<uint8_t> out;
  VInt::serialize_into_vec(5, out);
  for (uint32_t field = 0; field < 5; ++field) {
    // Writes the field id as four bytes, lowest first, so field 3 becomes 03 00 00 00.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(field >> (8 * b)));
    out.push_back('s');
    VInt::serialize_into_vec(values[field].size(), out);
    out.insert(out.end(), values[field].begin(), values[field].end());
  }
  return out;
}

const std::vector<std::vector<uint8_t>>& documents() {
  static const auto docs = [] {
    // The fixed seed gives repeated runs of one build the same documents, so their sizes and
    // timings can be compared.
    std::mt19937_64 rng(42);
    std::vector<std::vector<uint8_t>> out;
    out.reserve(NUM_DOCS);
    for (size_t i = 0; i < NUM_DOCS; ++i) out.push_back(listing_document(rng, i));
    return out;
  }();
  return docs;
}

std::shared_ptr<std::vector<uint8_t>> write_store() {
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), Compressor::Lz4);
  for (const auto& doc : documents()) {
    if (!writer.store_bytes(doc)) std::abort();
  }
  // The writer must be closed before the buffer it shares with `out` is used as a complete store.
  if (!writer.close()) std::abort();
  return out;
}

void BM_StoreWrite(benchmark::State& state) {
  size_t raw_bytes = 0;
  // This first pass also generates the corpus if nothing has yet, which keeps that cost out of the
  // timed loop.
  for (const auto& doc : documents()) raw_bytes += doc.size();
  size_t file_bytes = 0;
  for (auto _ : state) file_bytes = write_store()->size();
  // Throughput counts the documents' bytes before compression, not the size of the store.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw_bytes));
  state.counters["raw_bytes_per_doc"] = static_cast<double>(raw_bytes) / NUM_DOCS;
  state.counters["stored_bytes_per_doc"] = static_cast<double>(file_bytes) / NUM_DOCS;
}
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::vector<uint8_t>& store_bytes() {
  static const auto bytes = *write_store();
  return bytes;
}

void BM_StoreGet(benchmark::State& state, size_t cache_capacity, DocId spread) {
  auto reader = StoreReader::open(FileSlice(OwnedBytes::copy_of(std::span(store_bytes()))), cache_capacity);
  if (!reader) std::abort();
  std::mt19937 rng(7);
  // Reads each document in range once before timing, so the blocks are already cached; with
  // capacity 0 this is skipped. These lookups use the same reader whose statistics are read at the
  // end.
  for (DocId doc = 0; doc < spread && cache_capacity > 0; ++doc) (void)reader->get_document_bytes(doc);
  for (auto _ : state) {
    // The modulo keeps ids in 0 to spread - 1, so spread must be above zero and no more than
    // NUM_DOCS.
    auto bytes = reader->get_document_bytes(rng() % spread);
    benchmark::DoNotOptimize(bytes);
  }
  CacheStats stats = reader->cache_stats();
  state.counters["hit_ratio"] =
      static_cast<double>(stats.cache_hits) / static_cast<double>(stats.cache_hits + stats.cache_misses);
}
// Cold: no cache, every lookup reads and decompresses its block.
BENCHMARK_CAPTURE(BM_StoreGet, cold_cache, 0, NUM_DOCS)->Unit(benchmark::kMicrosecond);
// Warm: lookups among the first 5000 documents, whose blocks all fit the 100-block cache.
BENCHMARK_CAPTURE(BM_StoreGet, warm_cache, StoreReader::DOCSTORE_CACHE_CAPACITY, 5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumidex
