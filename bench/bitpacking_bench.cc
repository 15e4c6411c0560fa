// Packing and unpacking one 128-value block, SSE2 against scalar, at the
// widths 1, 7, 13 and 32. Items are values.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "engine/postings/bitpacker.h"

using lumidex::BitPacker4x;

namespace {

// Builds a repeatable block, seeded by the width, whose largest value needs exactly that many
// bits.
std::array<uint32_t, 128> block_of_width(unsigned width) {
  std::mt19937 rng(width);
  std::array<uint32_t, 128> values;
  // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 7 gives (1
  // << 7) - 1 = 127.
  uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  for (auto& v : values) v = static_cast<uint32_t>(rng()) & mask;
  // Random values alone might all be smaller; this one makes sure that the full width is really
  // needed.
  values[5] = mask;
  return values;
}

void BM_Pack(benchmark::State& state) {
  auto backend = static_cast<BitPacker4x::Backend>(state.range(1));
  if (!BitPacker4x::supports(backend)) return state.SkipWithError("backend not supported");
  BitPacker4x packer(backend);
  const auto width = static_cast<uint8_t>(state.range(0));
  auto values = block_of_width(width);
  // Room for the widest case: 128 values of 32 bits take 512 bytes, while width 13 fills only 128
  // * 13 / 8 = 208.
  std::array<uint8_t, 512> out;
  for (auto _ : state) {
    // Together with the barriers after the call, this keeps the compiler from treating the
    // repeated packing as redundant and removing it.
    benchmark::DoNotOptimize(values.data());
    packer.compress(values, out, width);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
  state.SetLabel(backend == BitPacker4x::Backend::Sse2 ? "sse2" : "scalar");
}

void BM_Unpack(benchmark::State& state) {
  auto backend = static_cast<BitPacker4x::Backend>(state.range(1));
  if (!BitPacker4x::supports(backend)) return state.SkipWithError("backend not supported");
  BitPacker4x packer(backend);
  const auto width = static_cast<uint8_t>(state.range(0));
  auto values = block_of_width(width);
  std::array<uint8_t, 512> packed;
  // Packed once outside the timed loop, so that only unpacking is measured. Each pass then writes
  // its result over the source values.
  packer.compress(values, packed, width);
  for (auto _ : state) {
    benchmark::DoNotOptimize(packed.data());
    packer.decompress(packed, values, width);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
  state.SetLabel(backend == BitPacker4x::Backend::Sse2 ? "sse2" : "scalar");
}

void BM_UnpackSorted(benchmark::State& state) {
  auto backend = static_cast<BitPacker4x::Backend>(state.range(1));
  BitPacker4x packer(backend);
  const auto width = static_cast<uint8_t>(state.range(0));
  auto deltas = block_of_width(width);
  std::array<uint32_t, 128> docs;
  uint32_t running = 0;
  // Running sums turn the deltas into document numbers whose neighbouring differences are the
  // deltas again: 3, 0, 5 become 3, 3, 8.
  for (size_t i = 0; i < 128; ++i) docs[i] = running += deltas[i];
  std::array<uint8_t, 512> packed;
  packer.compress_sorted(0, docs, packed, width);
  for (auto _ : state) {
    benchmark::DoNotOptimize(packed.data());
    packer.decompress_sorted(0, packed, docs, width);
    benchmark::DoNotOptimize(docs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
  state.SetLabel(backend == BitPacker4x::Backend::Sse2 ? "sse2" : "scalar");
}

// Registers each of the four widths with both backends, eight runs per benchmark. The order inside
// Args is what the benchmarks rely on: range(0) is the width and range(1) the backend.
void widths_and_backends(benchmark::internal::Benchmark* b) {
  for (int width : {1, 7, 13, 32}) {
    for (auto backend : {BitPacker4x::Backend::Sse2, BitPacker4x::Backend::Scalar}) {
      b->Args({width, static_cast<int>(backend)});
    }
  }
  // The names follow the same order and label the arguments in the report, as in "width:13".
  b->ArgNames({"width", "backend"});
}

}  // namespace

BENCHMARK(BM_Pack)->Apply(widths_and_backends);
BENCHMARK(BM_Unpack)->Apply(widths_and_backends);
BENCHMARK(BM_UnpackSorted)->Apply(widths_and_backends);
