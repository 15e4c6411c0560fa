// Runs the automaton weight's collection over arbitrary term dictionary and
// postings sections: every accepted term's postings into a bit set of
// max_doc documents. Input: u8 max_doc, u16 LE length of the term dictionary
// section, that section, then the postings section (8-byte token count and
// the lists). Forged transducers that walk without yielding are cut by a
// node budget here (see README).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/fst/automaton.h"
#include "engine/fst/prefix_automaton.h"
#include "engine/query/automaton_weight.h"

namespace {

using lumidex::FileSlice;
using lumidex::OwnedBytes;

// Stops a walk after a fixed number of nodes (forged graphs only).
class Budget final : public lumidex::TermAutomaton {
 public:
  explicit Budget(std::shared_ptr<const lumidex::TermAutomaton> inner) : inner_(std::move(inner)) {}
  State start() const override { return inner_->start(); }
  bool is_match(State state) const override { return inner_->is_match(state); }
  bool can_match(State state) const override { return ++steps_ < 20000 && inner_->can_match(state); }
  State accept(State state, uint8_t byte) const override { return inner_->accept(state, byte); }

 private:
  std::shared_ptr<const lumidex::TermAutomaton> inner_;
  mutable uint64_t steps_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t max_doc = data[0];
  const size_t termdict_len = data[1] | (size_t{data[2]} << 8);
  std::span<const uint8_t> rest(data + 3, size - 3);
  if (termdict_len > rest.size()) return 0;
  auto dict = lumidex::TermDictionary::open(FileSlice(OwnedBytes::copy_of(rest.first(termdict_len))));
  if (!dict) return 0;
  auto reader =
      lumidex::InvertedIndexReader::open(std::move(*dict), FileSlice(OwnedBytes::copy_of(rest.subspan(termdict_len))),
                                         FileSlice(), lumidex::IndexRecordOption::Basic);
  if (!reader) return 0;
  const uint8_t a[] = {'a'};
  for (auto automaton :
       {std::shared_ptr<const lumidex::TermAutomaton>(std::make_shared<lumidex::AlwaysMatch>()),
        std::shared_ptr<const lumidex::TermAutomaton>(std::make_shared<lumidex::PrefixAutomaton>(a))}) {
    auto docs = lumidex::automaton_matches(*reader, std::make_shared<Budget>(automaton), max_doc);
    if (docs && docs->len() > max_doc) __builtin_trap();
  }
  return 0;
}
