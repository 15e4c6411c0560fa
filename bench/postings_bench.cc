// Serializing and reading back the postings of 10^5 terms whose document
// frequencies follow a Zipf spread (term of rank r in about 200000 / r of
// 200000 documents), with frequencies and positions. Bytes are those of the
// postings and positions produced; MB/s both ways.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/writer.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/postings/inverted_index_serializer.h"

using namespace lumidex;

namespace {

constexpr uint32_t NUM_TERMS = 100'000;
constexpr uint32_t NUM_DOCS = 200'000;

// One term of the corpus: docs and tfs run in parallel, so tfs[i] is the frequency in docs[i].
struct TermData {
  std::string key;
  std::vector<DocId> docs;
  std::vector<uint32_t> tfs;
};

// Built on the first call and shared by every benchmark after it; the fixed seed gives the same
// corpus on each run.
const std::vector<TermData>& corpus() {
  static const std::vector<TermData> terms = [] {
    std::mt19937 rng(5);
    std::vector<TermData> out(NUM_TERMS);
    for (uint32_t r = 0; r < NUM_TERMS; ++r) {
      TermData& t = out[r];
      // Adding r to 1,000,000 keeps every key at seven digits, so the keys ascend in byte order as
      // r grows.
      t.key = fmt::format("t{}", 1'000'000 + r);
      // Rank 0 gets 200,000 documents at step 1, rank 2 gets 66,666 at step 3, and the last rank
      // gets 2 at step 100,000.
      uint32_t df = std::max<uint32_t>(1, NUM_DOCS / (r + 1));
      // Evenly spread documents with jitter; strictly increasing.
      uint32_t step = NUM_DOCS / df;
      DocId doc = rng() % step;
      for (uint32_t i = 0; i < df; ++i) {
        t.docs.push_back(doc);
        // Seven times in eight the frequency is 1, otherwise 1 to 5; it is never 0, which the read
        // benchmark relies on when it takes the last position.
        t.tfs.push_back(1 + (rng() % 8 == 0 ? rng() % 5 : 0));
        // The gap lies between 1 and 2 * step - 1 and averages step. At step 1 it is exactly 1, so
        // rank 0 holds documents 0 to 199,999. For sparser terms the jitter can carry ids past
        // NUM_DOCS.
        doc += 1 + (step > 1 ? rng() % (2 * step - 1) : 0);
        if (doc >= NUM_DOCS * 2) break;
      }
    }
    return out;
  }();
  return terms;
}

// Stands in for a term dictionary: keys are dropped and the TermInfo values kept in arrival order,
// so the readers can go straight to each term's postings without a lookup. The vector is borrowed
// and must outlive the sink.
class NullSink final : public TermDictionarySink {
 public:
  explicit NullSink(std::vector<TermInfo>* infos) : infos_(infos) {}
  Result<void> insert_key(std::span<const uint8_t>) override { return {}; }
  Result<void> insert_value(const TermInfo& info) override {
    infos_->push_back(info);
    return {};
  }
  Result<void> finish() override { return {}; }

 private:
  std::vector<TermInfo>* infos_;
};

struct Written {
  // Shared with the writers, so the bytes remain once the serializer that owns those writers is
  // gone.
  std::shared_ptr<std::vector<uint8_t>> postings = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> positions = std::make_shared<std::vector<uint8_t>>();
  std::vector<TermInfo> infos;
};

Written serialize_all() {
  Written w;
  // Reserving 64 MiB up front keeps reallocation out of the measured time as long as the output
  // fits.
  w.postings->reserve(64 << 20);
  w.positions->reserve(64 << 20);
  auto terms_file = std::make_shared<std::vector<uint8_t>>();
  InvertedIndexSerializer serializer(std::make_unique<VecWriter>(terms_file), std::make_unique<VecWriter>(w.postings),
                                     std::make_unique<VecWriter>(w.positions),
                                     [&](Write&) { return std::make_unique<NullSink>(&w.infos); });
  auto field = serializer.new_field(Field::from_field_id(0), IndexRecordOption::WithFreqsAndPositions, 0, std::nullopt);
  std::vector<uint32_t> deltas;
  // Each term is opened with its exact document count, filled in ascending document order and
  // closed before the next; the field is closed before the serializer.
  for (const TermData& t : corpus()) {
    (void)field->new_term(std::span(reinterpret_cast<const uint8_t*>(t.key.data()), t.key.size()),
                          static_cast<uint32_t>(t.docs.size()));
    for (size_t i = 0; i < t.docs.size(); ++i) {
      // One delta per occurrence, so the length must match the frequency: a frequency of 3 gives
      // {2, 2, 2}.
      deltas.assign(t.tfs[i], 2);
      field->write_doc(t.docs[i], t.tfs[i], deltas);
    }
    (void)field->close_term();
  }
  (void)field->close();
  (void)serializer.close();
  return w;
}

void BM_SerializePostings(benchmark::State& state) {
  // Builds the corpus before the loop, so the first iteration doesn't pay for it.
  corpus();
  size_t bytes = 0;
  for (auto _ : state) {
    Written w = serialize_all();
    bytes += w.postings->size() + w.positions->size();
    benchmark::DoNotOptimize(w.postings->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["terms"] = NUM_TERMS;
}

void BM_ReadPostings(benchmark::State& state) {
  // Serializing and opening happen once, outside the loop; only the reading is timed.
  Written w = serialize_all();
  auto postings_section = CompositeFile::open(FileSlice(OwnedBytes(*w.postings)))->open_read(Field::from_field_id(0));
  auto positions_section = CompositeFile::open(FileSlice(OwnedBytes(*w.positions)))->open_read(Field::from_field_id(0));
  auto reader =
      InvertedIndexReader::open(*postings_section, *positions_section, IndexRecordOption::WithFreqsAndPositions);
  const bool with_positions = state.range(0) != 0;
  const auto option = with_positions ? IndexRecordOption::WithFreqsAndPositions : IndexRecordOption::WithFreqs;
  size_t bytes = 0;
  std::vector<uint32_t> positions;
  uint64_t checksum = 0;
  for (auto _ : state) {
    for (const TermInfo& info : w.infos) {
      auto postings = reader->read_postings_from_terminfo(info, option);
      // The postings already stand on their first document when opened, so doc() is read before
      // the first advance().
      for (DocId doc = postings->doc(); doc != TERMINATED; doc = postings->advance()) {
        checksum += doc + postings->term_freq();
        if (with_positions) {
          (void)postings->positions(positions);
          checksum += positions.back();
        }
      }
      // Counts encoded bytes, not decoded integers; the positions range is added only when
      // positions are read.
      bytes += info.postings_range.len() + (with_positions ? info.positions_range.len() : 0);
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(with_positions ? "docs+freqs+positions" : "docs+freqs");
}

void BM_ReadBlockPostings(benchmark::State& state) {
  Written w = serialize_all();
  auto postings_section = CompositeFile::open(FileSlice(OwnedBytes(*w.postings)))->open_read(Field::from_field_id(0));
  // An empty slice takes the place of the positions, since this benchmark asks for documents
  // alone. The record option still names what the postings were written with.
  auto reader = InvertedIndexReader::open(*postings_section, FileSlice(), IndexRecordOption::WithFreqsAndPositions);
  size_t bytes = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    for (const TermInfo& info : w.infos) {
      auto block = reader->open_block_postings(info, IndexRecordOption::Basic);
      while (!block->docs().empty()) {
        // Touches one document per block, so the time is that of decoding blocks rather than of
        // walking documents; an empty block ends the term.
        checksum += block->docs().back();
        block->advance();
      }
      bytes += info.postings_range.len();
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel("docs only, blocks");
}

}  // namespace

BENCHMARK(BM_SerializePostings)->Unit(benchmark::kMillisecond);
// Argument 0 reads documents and frequencies, 1 adds the positions.
BENCHMARK(BM_ReadPostings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlockPostings)->Unit(benchmark::kMillisecond);
