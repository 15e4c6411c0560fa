#include "engine/termdict/term_by_ordinal.h"

#include <fmt/core.h>

#include "engine/common/try.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex {
namespace {

// Longer than any term a dictionary can hold: a descent this deep is
// circling in a damaged transducer.
constexpr size_t MAX_DEPTH = size_t{1} << 17;

LumidexError no_such_ordinal(uint64_t term_ord) {
  return DataCorruption::comment_only(fmt::format("The term dictionary holds no term of ordinal {}", term_ord));
}

// Descends to the term of `term_ord`, calling `on_byte(byte)` for each of its
// bytes; `on_byte` returns false to stop early. True when the descent
// reached the term, false when it was stopped.
template <typename OnByte>
Result<bool> descend(const Fst& fst, uint64_t term_ord, OnByte&& on_byte) {
  if (term_ord >= fst.len()) return std::unexpected(no_such_ordinal(term_ord));
  auto node = fst.node(fst.root_addr());
  if (!node) return std::unexpected(fst_corrupted(node.error()));
  uint64_t output = 0;  // accumulated along the path; <= term_ord
  for (size_t depth = 0; depth < MAX_DEPTH; ++depth) {
    if (node->is_final() && node->final_output() <= term_ord - output && output + node->final_output() == term_ord) {
      return true;
    }
    // The last transition whose output keeps the sum at most term_ord;
    // outputs grow with the input byte.
    const uint64_t rest = term_ord - output;
    size_t low = 0, high = node->len();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (node->transition(mid).output <= rest) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low == 0) return std::unexpected(no_such_ordinal(term_ord));
    const fst::Transition transition = node->transition(low - 1);
    output += transition.output;
    if (!on_byte(transition.input)) return false;
    node = fst.node(transition.addr);
    if (!node) return std::unexpected(fst_corrupted(node.error()));
  }
  return std::unexpected(no_such_ordinal(term_ord));
}

}  // namespace

Result<bool> automaton_accepts_ordinal(const Fst& fst, uint64_t term_ord, const TermAutomaton& automaton) {
  TermAutomaton::State state = automaton.start();
  bool alive = true;
  bool reached = LUMIDEX_TRY(descend(fst, term_ord, [&](uint8_t byte) {
    state = automaton.accept(state, byte);
    alive = automaton.can_match(state);
    return alive;
  }));
  return reached && automaton.is_match(state);
}

Result<void> term_of_ordinal(const Fst& fst, uint64_t term_ord, std::vector<uint8_t>& key) {
  key.clear();
  LUMIDEX_TRY_VOID(descend(fst, term_ord, [&](uint8_t byte) {
    key.push_back(byte);
    return true;
  }));
  return {};
}

}  // namespace lumidex
