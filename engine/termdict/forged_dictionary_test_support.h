// Forged term dictionaries for tests of what a walk does with a hostile file.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/binary_serializable.h"
#include "engine/common/writer.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex::testing_support {

// A transducer of a chain of `depth` nodes, each with transitions 'a' and
// 'b' to the one below, ending in a node that is not final and has no
// transitions: 2^depth paths and not one key. The footer claims
// `footer_keys` keys.
inline std::vector<uint8_t> forged_keyless_graph(int depth, uint64_t footer_keys) {
  std::vector<uint8_t> fst = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The dead end: sizes 0, a count byte of 0, a state of 0.
  for (uint8_t b : {0, 0, 0}) fst.push_back(b);
  uint64_t root = fst.size() - 1;
  for (int i = 0; i < depth; ++i) {
    // Deltas 1 and 1 (both to the node just below), inputs 'b' then 'a'
    // (the last transition first), sizes t=1 o=0, two transitions.
    for (uint8_t b : {uint8_t{1}, uint8_t{1}, uint8_t{'b'}, uint8_t{'a'}, uint8_t{0x10}, uint8_t{0x02}}) {
      fst.push_back(b);
    }
    root = fst.size() - 1;
  }
  binary::put_le<uint64_t>(fst, footer_keys);
  binary::put_le<uint64_t>(fst, root);
  return fst;
}

// A term-dictionary section: `fst` followed by the term-info store of a real
// dictionary of `num_terms` terms (one document each) and the store's length.
inline std::vector<uint8_t> with_store_of(std::vector<uint8_t> fst, size_t num_terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  for (size_t i = 0; i < num_terms; ++i) {
    const std::string term = fmt::format("t{:08}", i);
    (void)builder->insert(std::span(reinterpret_cast<const uint8_t*>(term.data()), term.size()),
                          TermInfo{1, {i, i + 1}, {0, 0}});
  }
  (void)builder->finish();
  const std::vector<uint8_t>& real = *out;
  uint64_t store_len = 0;
  std::memcpy(&store_len, real.data() + real.size() - 8, 8);
  fst.insert(fst.end(), real.end() - 8 - static_cast<long>(store_len), real.end());
  return fst;
}

}  // namespace lumidex::testing_support
