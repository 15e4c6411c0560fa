// Runs the automaton weight's collection over arbitrary term dictionary and
// postings sections: every accepted term's postings into a bit set of
// max_doc documents. Input: u8 max_doc, u16 LE length of the term dictionary
// section, that section, then the postings section (8-byte token count and
// the lists). Forged transducers that walk without yielding are cut by the
// engine's own walk bound. Whether `.*` and `a.*` accept every term is
// checked against a walk over every term.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/fst/automaton.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/query/automaton_weight.h"
#include "engine/query/every_term.h"
#include "engine/query/regex/regex.h"

namespace {

using lumidex::FileSlice;
using lumidex::OwnedBytes;

std::shared_ptr<const lumidex::TermAutomaton> regex(const char* pattern) {
  static std::map<std::string, std::shared_ptr<const lumidex::TermAutomaton>> built;
  auto& slot = built[pattern];
  if (!slot) slot = std::make_shared<lumidex::Regex>(*lumidex::Regex::create(pattern));
  return slot;
}

// Compares the quick answer with a walk over every term, when both succeed.
void check_every_term(const lumidex::TermDictionary& dict, const char* pattern) {
  const auto automaton = regex(pattern);
  auto quick = lumidex::accepts_every_term(dict, automaton);
  if (!quick) return;
  bool all = true;
  lumidex::TermStreamer terms = dict.stream();
  const auto& re = static_cast<const lumidex::Regex&>(*automaton);
  while (terms.advance()) {
    all = all && re.matches(std::string_view(reinterpret_cast<const char*>(terms.key().data()), terms.key().size()));
  }
  if (terms.error()) return;
  if (all != *quick) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t max_doc = data[0];
  const size_t termdict_len = data[1] | (size_t{data[2]} << 8);
  std::span<const uint8_t> rest(data + 3, size - 3);
  if (termdict_len > rest.size()) return 0;
  auto dict = lumidex::TermDictionary::open(FileSlice(OwnedBytes::copy_of(rest.first(termdict_len))));
  if (!dict) return 0;
  check_every_term(*dict, ".*");
  check_every_term(*dict, "a.*");
  auto reader =
      lumidex::InvertedIndexReader::open(std::move(*dict), FileSlice(OwnedBytes::copy_of(rest.subspan(termdict_len))),
                                         FileSlice(), lumidex::IndexRecordOption::Basic);
  if (!reader) return 0;
  const uint8_t a[] = {'a'};
  for (auto automaton :
       {std::shared_ptr<const lumidex::TermAutomaton>(std::make_shared<lumidex::AlwaysMatch>()),
        std::shared_ptr<const lumidex::TermAutomaton>(std::make_shared<lumidex::PrefixAutomaton>(a))}) {
    auto docs = lumidex::automaton_matches(*reader, automaton, max_doc);
    if (docs && docs->len() > max_doc) __builtin_trap();
  }
  return 0;
}
