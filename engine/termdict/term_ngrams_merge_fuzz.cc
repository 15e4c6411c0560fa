// Merges term n-gram sections as a merge of segments does, from sections
// that may be damaged. Input: byte 0 picks the number of sources (1 to 4),
// byte 1 what to do to them and which terms the merge drops, bytes 2 to 4
// the damage (which source, where, what byte); the rest are terms split at
// '\n', each held by the sources its bytes pick. Byte 1 mod 3:
//   0: the sections are intact, and the merged section must be the one the
//      writer builds from the kept terms, byte for byte;
//   1: one byte of one source's section is replaced;
//   2: the first source's section is the rest's raw bytes.
// Byte 1 above 127 has the merge record the terms' facts (as the writer
// does then). The merge must end with an error or a section, never read
// outside its sources.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/termdict/fuzz_terms_support.h"
#include "engine/termdict/term_ngrams.h"

namespace {

using lumidex::OwnedBytes;
using lumidex::fuzz_support::bytes_of;
using lumidex::fuzz_support::split_terms;

std::vector<uint8_t> build(const std::vector<std::string>& terms, bool record_facts = false) {
  lumidex::TermNgramsWriter writer;
  if (record_facts) writer.record_facts(false);
  for (const std::string& term : terms) writer.add_term(bytes_of(term));
  return *std::move(writer).serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t num_sources = 1 + data[0] % 4;
  const unsigned mode = data[1] % 3;
  std::span<const uint8_t> rest(data + 5, size - 5);
  const std::set<std::string> terms = split_terms(rest);

  // Which sources hold each term (at least one), and their term lists.
  std::vector<std::vector<std::string>> held(num_sources);
  std::vector<unsigned> holders_of;
  for (const std::string& term : terms) {
    unsigned mask =
        (static_cast<unsigned>(term.size()) * 7 + (term.empty() ? 0 : uint8_t(term[0]))) % (1u << num_sources);
    if (mask == 0) mask = 1;
    holders_of.push_back(mask);
    for (size_t s = 0; s < num_sources; ++s) {
      if (mask >> s & 1) held[s].push_back(term);
    }
  }

  std::vector<std::vector<uint8_t>> sections;
  for (const std::vector<std::string>& source_terms : held) sections.push_back(build(source_terms));
  if (mode == 1) {
    std::vector<uint8_t>& damaged = sections[data[2] % num_sources];
    damaged[data[3] % damaged.size()] = data[4];
  } else if (mode == 2) {
    sections[0].assign(rest.begin(), rest.end());
  }
  std::vector<std::optional<lumidex::TermNgrams>> opened;
  for (std::vector<uint8_t>& section : sections) {
    auto ngrams = lumidex::TermNgrams::open(lumidex::FileSlice(OwnedBytes(std::move(section))));
    if (!ngrams) return 0;
    opened.emplace_back(*std::move(ngrams));
  }
  std::optional<lumidex::TermNgramsMerger> merger = lumidex::TermNgramsMerger::create(std::move(opened));
  if (!merger) return 0;
  // Inputs with byte 1 above 127 record the facts, from the merged terms.
  const bool facts = data[1] >= 128;
  if (facts) merger->record_facts(false);

  // The merge walks every term; a few are dropped, as terms whose documents
  // were all deleted.
  std::vector<size_t> next(num_sources, 0);
  std::vector<std::string> kept;
  uint32_t drops = data[1] * 2654435761u;
  size_t index = 0;
  for (const std::string& term : terms) {
    std::vector<lumidex::SegmentTermOrd> holders;
    for (size_t s = 0; s < num_sources; ++s) {
      if (holders_of[index] >> s & 1) holders.push_back({s, next[s]++});
    }
    ++index;
    drops = drops * 1103515245u + 12345u;
    if ((drops >> 16) % 4 == 0) continue;
    if (!merger->add_term(holders, bytes_of(term))) return 0;
    kept.push_back(term);
  }
  auto merged = std::move(*merger).serialize();
  if (mode == 0 && (!merged || !*merged || **merged != build(kept, facts))) __builtin_trap();
  return 0;
}
