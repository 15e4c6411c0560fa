// Opens arbitrary bytes as a term dictionary section and looks terms up,
// streams them and reads their TermInfos. First byte even: the input is the
// section. First byte odd: a valid section is built from the input's terms
// (split at '\n') and then one byte of it, chosen by the input, is replaced,
// which reaches the store's and the nodes' checks far more often.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/common/writer.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/term_dictionary.h"

namespace {

using lumidex::OwnedBytes;
using lumidex::TermDictionary;

constexpr uint64_t MAX_NODES = 20000;

void exercise(std::vector<uint8_t> section, std::span<const uint8_t> probe) {
  auto dict = TermDictionary::open(lumidex::FileSlice(OwnedBytes(std::move(section))));
  if (!dict) return;
  (void)dict->get(probe);
  for (uint64_t ord : {uint64_t{0}, uint64_t{1}, uint64_t{255}, uint64_t{256}, dict->num_terms() - 1}) {
    (void)dict->term_info_from_ord(ord);
  }
  // A store block read whole agrees with its ordinals read one by one: it
  // fails when one of them fails, and holds what each of them holds.
  const lumidex::TermInfoStore& store = dict->term_info_store();
  std::vector<lumidex::TermInfo> block;
  for (uint64_t b = 0; b < 3 && b * lumidex::TermInfoStoreWriter::BLOCK_LEN < store.num_terms(); ++b) {
    const bool whole = store.read_block(b, block).has_value();
    bool each = true;
    const uint64_t first = b * lumidex::TermInfoStoreWriter::BLOCK_LEN;
    const uint64_t len = std::min<uint64_t>(lumidex::TermInfoStoreWriter::BLOCK_LEN, store.num_terms() - first);
    for (uint64_t i = 0; i < len; ++i) {
      auto one = store.get(first + i);
      each = each && one.has_value();
      if (whole && (!one || !(*one == block[i]))) __builtin_trap();
    }
    if (whole != each) __builtin_trap();
  }
  lumidex::TermStreamer all = dict->stream();
  while (all.nodes_visited() < MAX_NODES && all.advance()) (void)all.value();
  lumidex::TermStreamer some = dict->search(std::make_shared<lumidex::PrefixAutomaton>(probe.first(probe.size() / 2)));
  while (some.nodes_visited() < MAX_NODES && some.advance()) (void)some.value();
}

std::vector<uint8_t> build(std::span<const uint8_t> data) {
  std::map<std::string, int> terms;
  std::string current;
  for (uint8_t b : data) {
    if (b == '\n') {
      terms[current];
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  terms[current];
  auto out = std::make_shared<std::vector<uint8_t>>();
  lumidex::VecWriter writer(out);
  auto builder = lumidex::TermDictionaryBuilder::create(writer);
  uint64_t postings = 0;
  uint32_t doc_freq = 1;
  for (const auto& [term, unused] : terms) {
    lumidex::TermInfo info{doc_freq, {postings, postings + term.size() * 3}, {0, term.size()}};
    postings += term.size() * 3;
    doc_freq = doc_freq * 7 + 1;
    (void)builder->insert(std::span(reinterpret_cast<const uint8_t*>(term.data()), term.size()), info);
  }
  (void)builder->finish();
  return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::span<const uint8_t> rest(data + 3, size - 3);
  if (data[0] % 2 == 0) {
    exercise(std::vector<uint8_t>(rest.begin(), rest.end()), rest.first(std::min<size_t>(rest.size(), 5)));
    return 0;
  }
  std::vector<uint8_t> section = build(rest);
  section[data[1] % section.size()] = data[2];
  exercise(std::move(section), rest.first(std::min<size_t>(rest.size(), 5)));
  return 0;
}
