// VInt encode and decode throughput (values per second) over value spreads
// like those of the segment formats: small deltas, and full 64-bit values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/common/vint.h"

namespace {

// The width is drawn first, evenly from 1 to max_bits, then a value below 2^width, so small values
// turn up as often as large ones. The fixed seed repeats the same input on each run. max_bits must
// lie in 1 to 64: zero would divide by zero.
std::vector<uint64_t> values(int max_bits) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> out(1 << 16);
  for (auto& v : out) {
    int bits = static_cast<int>(rng() % max_bits) + 1;
    // Shifting by 64 is undefined, so the full width skips the mask; for bits = 3 the mask is 7.
    v = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
  }
  return out;
}

void BM_VIntEncode(benchmark::State& state) {
  auto input = values(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out;
  // Room for ten bytes a value is made outside the timed loop, and clear() keeps it.
  out.reserve(input.size() * 10);
  for (auto _ : state) {
    out.clear();
    for (uint64_t v : input) lumidex::VInt::serialize_into_vec(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * input.size());
}

void BM_VIntDecode(benchmark::State& state) {
  auto input = values(static_cast<int>(state.range(0)));
  std::vector<uint8_t> bytes;
  for (uint64_t v : input) lumidex::VInt::serialize_into_vec(v, bytes);
  for (auto _ : state) {
    // Decoding shortens the span, so each pass needs a fresh one over the same bytes.
    std::span<const uint8_t> in(bytes);
    uint64_t sum = 0;
    while (!in.empty()) sum += *lumidex::VInt::deserialize(in);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * input.size());
}

void BM_VIntU32Decode(benchmark::State& state) {
  auto input = values(static_cast<int>(state.range(0)));
  std::vector<uint8_t> bytes;
  for (uint64_t v : input) lumidex::VInt::serialize_into_vec(static_cast<uint32_t>(v), bytes);
  for (auto _ : state) {
    std::span<const uint8_t> in(bytes);
    uint64_t sum = 0;
    while (!in.empty()) sum += *lumidex::read_u32_vint(in);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * input.size());
}

BENCHMARK(BM_VIntEncode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);
BENCHMARK(BM_VIntDecode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);
// Stops at 32, since the values are narrowed to uint32_t before they are encoded.
BENCHMARK(BM_VIntU32Decode)->Arg(7)->Arg(14)->Arg(32);

}  // namespace
