// Two ways in. First byte even: the input is a transducer file; opening,
// lookups and streams must end with a value or an error, never a bad read.
// First byte odd: the input is a list of keys (split at '\n'); the built
// transducer must give every key back, in order, with its value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/common/writer.h"
#include "engine/fst/alphabet.h"
#include "engine/fst/builder.h"
#include "engine/fst/fst.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/fst/stream.h"

namespace {

using lumidex::Bound;
using lumidex::Fst;
using lumidex::FstStream;

// Forged graphs can have exponentially many paths: the stream's own bound
// must end the walk. Every key comes from the transducer's alphabet when that
// can be read.
void walk(FstStream& stream, const std::optional<lumidex::ByteSet>& alphabet) {
  while (stream.advance()) {
    if (stream.nodes_visited() > stream.max_nodes()) std::abort();
    if (!alphabet) continue;
    for (uint8_t b : stream.key()) {
      if (!alphabet->test(b)) std::abort();
    }
  }
}

void raw(std::span<const uint8_t> data) {
  auto fst = Fst::open(lumidex::OwnedBytes::copy_of(data));
  if (!fst) return;
  for (size_t len = 0; len <= std::min<size_t>(data.size(), 6); ++len) (void)fst->get(data.first(len));
  std::optional<lumidex::ByteSet> alphabet;
  if (auto inputs = lumidex::transition_inputs(*fst)) alphabet = *inputs;
  // The first levels' bytes are some of the alphabet's.
  if (auto leading = lumidex::leading_inputs(*fst, 2); leading && alphabet && (*leading & ~*alphabet).any()) {
    std::abort();
  }
  // A term dictionary walks with the key count of its term-info store, which
  // the store's bytes bound; here the input's size stands for it, so a footer
  // that claims billions of keys does not lift the bound out of reach.
  const lumidex::WalkLimit limit{data.size(), data.size()};
  FstStream all(*fst, nullptr, Bound::unbounded(), Bound::unbounded(), limit);
  walk(all, alphabet);
  std::span<const uint8_t> some = data.first(std::min<size_t>(data.size(), 2));
  FstStream prefixed(*fst, std::make_shared<lumidex::PrefixAutomaton>(some), Bound::included(some),
                     Bound::excluded(data.first(std::min<size_t>(data.size(), 3))), limit);
  walk(prefixed, alphabet);
}

void round_trip(std::span<const uint8_t> data) {
  std::map<std::string, uint64_t> keys;
  std::string current;
  uint64_t value = 0;
  for (uint8_t b : data) {
    if (b == '\n') {
      keys[current] = value;
      current.clear();
      value = value * 31 + 0xFFFFFFFFFFFFull;
    } else {
      current += static_cast<char>(b);
    }
  }
  keys[current] = value;
  auto out = std::make_shared<std::vector<uint8_t>>();
  lumidex::VecWriter writer(out);
  auto builder = lumidex::fst::MapBuilder::create(writer);
  for (const auto& [key, v] : keys) {
    if (!builder->insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), v)) std::abort();
  }
  if (!builder->into_inner()) std::abort();
  auto fst = Fst::open(lumidex::OwnedBytes(std::move(*out)));
  if (!fst || fst->len() != keys.size()) std::abort();
  FstStream all(*fst, nullptr);
  for (const auto& [key, v] : keys) {
    auto got = fst->get(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    if (!got || *got != v) std::abort();
    if (!all.advance() || std::string(all.key().begin(), all.key().end()) != key || all.output() != v) std::abort();
  }
  if (all.advance() || all.error()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    raw(rest);
  } else {
    round_trip(rest);
  }
  return 0;
}
