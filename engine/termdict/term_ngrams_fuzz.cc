// Reads arbitrary bytes as a term n-gram section, and term dictionaries as
// the trigram lookup reads them (term by ordinal). First byte mod 3:
//   0: the rest is the n-gram section;
//   1: a valid n-gram section is built from the rest's terms (split at '\n'),
//      recording its facts when the second byte is odd, then one byte of
//      it, chosen by the input, is replaced;
//   2: the same with a term dictionary, whose terms are then read by ordinal.
// Every list read must be ascending and below the term count, and the byte
// bound of a table in order must hold every byte of its trigrams.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/common/binary_serializable.h"
#include "engine/common/file_slice.h"
#include "engine/common/utf8.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/fuzz_terms_support.h"
#include "engine/termdict/term_by_ordinal.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"

namespace {

using lumidex::OwnedBytes;
using lumidex::fuzz_support::bytes_of;
using lumidex::fuzz_support::split_terms;

void exercise_ngrams(std::vector<uint8_t> section) {
  auto ngrams = lumidex::TermNgrams::open(lumidex::FileSlice(OwnedBytes(std::move(section))));
  if (!ngrams) return;
  // The facts ride in the top byte of the term count, never in the count.
  if (ngrams->num_terms() >> 56 != 0) __builtin_trap();
  auto trigrams = ngrams->trigrams();
  // The bound skips entries, so it holds every byte of the trigrams only
  // when the table is in order; it must never read outside the table.
  const std::bitset<256> exact = ngrams->trigram_bytes();
  const std::bitset<256> bound = ngrams->trigram_byte_bound();
  if (trigrams && std::adjacent_find(trigrams->begin(), trigrams->end(), std::greater_equal<>()) == trigrams->end() &&
      (bound & exact) != exact) {
    __builtin_trap();
  }
  std::vector<lumidex::Trigram> probes = {0, 0x616263, 0xFFFFFF};
  if (trigrams)
    probes.insert(probes.end(), trigrams->begin(), trigrams->begin() + std::min<size_t>(trigrams->size(), 64));
  std::vector<uint32_t> out;
  for (lumidex::Trigram trigram : probes) {
    (void)ngrams->count(trigram);
    out.clear();
    if (!ngrams->ordinals(trigram, out)) continue;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] >= ngrams->num_terms() || (i > 0 && out[i] <= out[i - 1])) __builtin_trap();
    }
  }
}

// With the facts recorded when the terms say so (half the inputs): a
// section of well-formed terms must then read back as UTF-8.
std::vector<uint8_t> build_ngrams(const std::set<std::string>& terms, bool record_facts) {
  lumidex::TermNgramsWriter writer;
  if (record_facts) writer.record_facts(true);
  bool utf8 = true;
  for (const std::string& term : terms) {
    writer.add_term(bytes_of(term));
    utf8 = utf8 && lumidex::is_valid_utf8(term);
  }
  std::vector<uint8_t> section = *std::move(writer).serialize();
  auto read = lumidex::TermNgrams::open(lumidex::FileSlice(OwnedBytes::copy_of(section)));
  if (!read || read->terms_are_utf8() != (record_facts && utf8) || read->stored_text_gives_terms() != record_facts) {
    __builtin_trap();
  }
  return section;
}

std::vector<uint8_t> build_dictionary(const std::set<std::string>& terms) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  lumidex::VecWriter writer(out);
  auto builder = lumidex::TermDictionaryBuilder::create(writer);
  for (const std::string& term : terms) (void)builder->insert(bytes_of(term), lumidex::TermInfo{});
  (void)builder->finish();
  return *out;
}

void exercise_by_ordinal(std::vector<uint8_t> section, const std::set<std::string>& terms) {
  auto dict = lumidex::TermDictionary::open(lumidex::FileSlice(OwnedBytes(std::move(section))));
  if (!dict) return;
  const std::string prefix = terms.empty() ? std::string() : terms.begin()->substr(0, 1);
  lumidex::PrefixAutomaton automaton(bytes_of(prefix));
  std::vector<uint8_t> key;
  const uint64_t n = std::min<uint64_t>(dict->fst().len(), 64);
  for (uint64_t ord = 0; ord < n + 1; ++ord) {
    (void)lumidex::term_of_ordinal(dict->fst(), ord, key);
    (void)lumidex::automaton_accepts_ordinal(dict->fst(), ord, automaton);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::span<const uint8_t> rest(data + 3, size - 3);
  switch (data[0] % 3) {
    case 0: exercise_ngrams(std::vector<uint8_t>(rest.begin(), rest.end())); break;
    case 1: {
      std::vector<uint8_t> section = build_ngrams(split_terms(rest), (data[1] & 1) != 0);
      section[data[1] % section.size()] = data[2];
      exercise_ngrams(std::move(section));
      break;
    }
    default: {
      const std::set<std::string> terms = split_terms(rest);
      std::vector<uint8_t> section = build_dictionary(terms);
      section[data[1] % section.size()] = data[2];
      exercise_by_ordinal(std::move(section), terms);
      break;
    }
  }
  return 0;
}
