#include "engine/query/trigram_lookup.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "engine/common/try.h"
#include "engine/termdict/term_by_ordinal.h"

namespace lumidex {
namespace {

constexpr uint32_t DEAD = DfaTable::DEAD;
// Trigrams of the shortest accepted key tried at most.
constexpr size_t MAX_TRIED_TRIGRAMS = 16;
// Lists decoded at most; the automaton sorts out the rest.
constexpr size_t MAX_INTERSECTED_LISTS = 4;
// The lookup is used while its candidates stay below this fraction of the
// terms: a candidate costs a descent of the transducer, several times a
// term of the walk.
constexpr uint64_t MAX_CANDIDATE_FRACTION = 8;

// An automaton without a table of its own, explored into one: its live
// states renumbered from 0 (the start), DEAD where it can no longer match.
struct ExploredTable {
  std::vector<uint32_t> next;
  std::vector<uint8_t> is_match;
};

std::optional<ExploredTable> explore(const TermAutomaton& automaton) {
  ExploredTable dense;
  std::unordered_map<TermAutomaton::State, uint32_t> index;
  std::vector<TermAutomaton::State> states;
  const TermAutomaton::State start = automaton.start();
  if (!automaton.can_match(start)) return std::nullopt;
  index.emplace(start, 0);
  states.push_back(start);
  for (size_t i = 0; i < states.size(); ++i) {
    const TermAutomaton::State state = states[i];
    dense.is_match.push_back(automaton.is_match(state) ? 1 : 0);
    for (unsigned byte = 0; byte < 256; ++byte) {
      const TermAutomaton::State to = automaton.accept(state, static_cast<uint8_t>(byte));
      if (!automaton.can_match(to)) {
        dense.next.push_back(DEAD);
        continue;
      }
      auto [it, inserted] = index.emplace(to, static_cast<uint32_t>(states.size()));
      if (inserted) {
        if (states.size() == TRIGRAM_PLAN_MAX_STATES) return std::nullopt;
        states.push_back(to);
      }
      dense.next.push_back(it->second);
    }
  }
  return dense;
}

// The bytes split into classes that every state sends to the same place, so
// the searches below take one step per class instead of one per byte: a
// pattern names a handful of bytes, and the rest of the 256 behave alike.
// Classes are listed by their smallest byte, which stands for the class.
struct ByteClasses {
  std::vector<uint8_t> first_byte;  // per class, ascending
  std::vector<uint16_t> size;       // per class, its number of bytes
  std::array<uint8_t, 256> of{};    // per byte, its class

  explicit ByteClasses(const DfaTable& table) {
    const size_t n = table.num_states();
    // Bytes next to each other that no state tells apart form runs.
    std::array<bool, 256> starts_run{};
    starts_run[0] = true;
    for (size_t s = 0; s < n; ++s) {
      const uint32_t* row = table.next.data() + s * 256;
      for (size_t b = 1; b < 256; ++b) starts_run[b] |= row[b] != row[b - 1];
    }
    // Runs that no state tells apart either are one class.
    auto same_column = [&](size_t a, size_t b) {
      for (size_t s = 0; s < n; ++s) {
        if (table.next[s * 256 + a] != table.next[s * 256 + b]) return false;
      }
      return true;
    };
    uint8_t current = 0;
    for (size_t b = 0; b < 256; ++b) {
      if (starts_run[b]) {
        size_t c = 0;
        while (c < first_byte.size() && !same_column(first_byte[c], b)) ++c;
        if (c == first_byte.size()) {
          first_byte.push_back(static_cast<uint8_t>(b));
          size.push_back(0);
        }
        current = static_cast<uint8_t>(c);
      }
      of[b] = current;
      ++size[current];
    }
  }
  size_t count() const { return first_byte.size(); }
};

// A shortest key the automaton accepts; nothing when it accepts none. Of
// the shortest keys, the one a breadth-first search trying bytes in
// ascending order finds first.
std::optional<std::vector<uint8_t>> shortest_accepted(const DfaTable& table, const ByteClasses& classes) {
  const size_t n = table.num_states();
  std::vector<uint32_t> parent(n, DEAD);
  std::vector<uint8_t> via(n, 0);
  std::vector<bool> seen(n, false);
  std::vector<uint32_t> queue{0};
  seen[0] = true;
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t state = queue[head];
    if (table.is_match[state]) {
      std::vector<uint8_t> key;
      for (uint32_t s = state; s != 0; s = parent[s]) key.push_back(via[s]);
      std::reverse(key.begin(), key.end());
      return key;
    }
    // A class's smallest byte is the first of its bytes to reach a state.
    for (uint8_t byte : classes.first_byte) {
      const uint32_t to = table.next[size_t{state} * 256 + byte];
      if (to == DEAD || seen[to]) continue;
      seen[to] = true;
      parent[to] = state;
      via[to] = byte;
      queue.push_back(to);
    }
  }
  return std::nullopt;
}

// Whether every accepted key holds `w`: no accepting state is reachable
// while the bytes read so far avoid it. The second component of a search
// state is how many bytes of `w` the last bytes read spell (0 to 2).
bool is_required(const DfaTable& table, const ByteClasses& classes, const std::array<uint8_t, 3>& w) {
  // The steps to try from each state: the bytes of `w` one by one (they
  // move the trigram on), and a byte of every class with bytes outside `w`
  // (those spell nothing of it, whatever came before).
  struct Step {
    uint8_t byte;
    std::array<uint8_t, 3> progress;  // per k, the bytes of `w` spelled after it; 3 means `w` was read
  };
  std::vector<Step> steps;
  std::array<uint16_t, 256> in_w{};  // per class, how many of its bytes are in `w`
  for (size_t i = 0; i < 3; ++i) {
    if (std::find(w.begin(), w.begin() + i, w[i]) != w.begin() + i) continue;
    ++in_w[classes.of[w[i]]];
    Step step{w[i], {}};
    for (unsigned k = 0; k < 3; ++k) {
      // The longest suffix of w[0..k) + byte that is a prefix of w.
      std::array<uint8_t, 3> text{};
      for (unsigned j = 0; j < k; ++j) text[j] = w[j];
      text[k] = w[i];
      const unsigned len = k + 1;
      for (unsigned l = len; l > 0; --l) {
        if (std::equal(text.begin() + (len - l), text.begin() + len, w.begin())) {
          step.progress[k] = static_cast<uint8_t>(l);
          break;
        }
      }
    }
    steps.push_back(step);
  }
  for (size_t c = 0; c < classes.count(); ++c) {
    if (classes.size[c] == in_w[c]) continue;
    // Every member moves the automaton alike, so the class's smallest byte
    // stands for its members outside `w` even when it is in `w` itself.
    steps.push_back(Step{classes.first_byte[c], {0, 0, 0}});
  }

  const size_t n = table.num_states();
  std::vector<bool> seen(n * 3, false);
  std::vector<uint32_t> stack{0};
  seen[0] = true;
  while (!stack.empty()) {
    const uint32_t pair = stack.back();
    stack.pop_back();
    const uint32_t state = pair / 3;
    const uint32_t k = pair % 3;
    if (table.is_match[state]) return false;
    for (const Step& step : steps) {
      const uint32_t to = table.next[size_t{state} * 256 + step.byte];
      const uint8_t spelled = step.progress[k];
      if (to == DEAD || spelled == 3) continue;
      const uint32_t to_pair = to * 3 + spelled;
      if (seen[to_pair]) continue;
      seen[to_pair] = true;
      stack.push_back(to_pair);
    }
  }
  return true;
}

std::optional<TrigramPlan> plan_for_table(const DfaTable& table) {
  if (table.num_states() == 0 || table.num_states() > TRIGRAM_PLAN_MAX_STATES) return std::nullopt;
  const size_t first_bytes = static_cast<size_t>(
      std::count_if(table.next.begin(), table.next.begin() + 256, [](uint32_t to) { return to != DEAD; }));
  if (first_bytes <= TRIGRAM_PLAN_MAX_ANCHORED_BYTES) return std::nullopt;
  const ByteClasses classes(table);
  std::optional<std::vector<uint8_t>> shortest = shortest_accepted(table, classes);
  if (!shortest || shortest->size() < 3) return std::nullopt;
  TrigramPlan plan;
  std::vector<Trigram> tried;
  for (size_t i = 0; i + 3 <= shortest->size() && tried.size() < MAX_TRIED_TRIGRAMS; ++i) {
    const std::array<uint8_t, 3> w{(*shortest)[i], (*shortest)[i + 1], (*shortest)[i + 2]};
    const Trigram trigram = make_trigram(w[0], w[1], w[2]);
    if (std::find(tried.begin(), tried.end(), trigram) != tried.end()) continue;
    tried.push_back(trigram);
    if (is_required(table, classes, w)) plan.required.push_back(trigram);
  }
  if (plan.required.empty()) return std::nullopt;
  return plan;
}

// Ascending `a` without the values missing from ascending `b`.
void intersect(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t kept = 0, j = 0;
  for (uint32_t value : a) {
    while (j < b.size() && b[j] < value) ++j;
    if (j == b.size()) break;
    if (b[j] == value) a[kept++] = value;
  }
  a.resize(kept);
}

}  // namespace

std::optional<TrigramPlan> plan_trigram_lookup(const TermAutomaton& automaton) {
  // A table automaton (a regex) is analysed in place: its states are the
  // ones an exploration would number, reached from the start in the order
  // they were built, and the searches go only where the table leads.
  if (const std::optional<DfaTable> table = automaton.table()) return plan_for_table(*table);
  std::optional<ExploredTable> explored = explore(automaton);
  if (!explored) return std::nullopt;
  return plan_for_table(DfaTable{explored->next, explored->is_match});
}

Result<std::optional<std::vector<TermInfo>>> trigram_accepted_terms(const TermDictionary& terms,
                                                                    const TermNgrams& ngrams, const TrigramPlan& plan,
                                                                    const TermAutomaton& automaton) {
  if (ngrams.num_terms() != terms.num_terms()) {
    return std::unexpected(DataCorruption::comment_only(fmt::format(
        "Term n-grams built for {} terms beside a dictionary of {}", ngrams.num_terms(), terms.num_terms())));
  }
  std::vector<std::pair<uint32_t, Trigram>> lists;
  for (Trigram trigram : plan.required) {
    const uint32_t count = LUMIDEX_TRY(ngrams.count(trigram));
    // No term holds it, so no term is accepted.
    if (count == 0) return std::vector<TermInfo>{};
    lists.emplace_back(count, trigram);
  }
  std::sort(lists.begin(), lists.end());
  if (lists.front().first > terms.num_terms() / MAX_CANDIDATE_FRACTION) return std::nullopt;

  std::vector<uint32_t> candidates;
  LUMIDEX_TRY_VOID(ngrams.ordinals(lists.front().second, candidates));
  std::vector<uint32_t> other;
  for (size_t i = 1; i < lists.size() && i < MAX_INTERSECTED_LISTS && !candidates.empty(); ++i) {
    // A list much longer than the candidates costs more to decode than the
    // automaton spends on the candidates it would remove.
    if (lists[i].first / 16 > candidates.size()) break;
    other.clear();
    LUMIDEX_TRY_VOID(ngrams.ordinals(lists[i].second, other));
    intersect(candidates, other);
  }

  std::vector<TermInfo> accepted;
  for (uint32_t term_ord : candidates) {
    if (!LUMIDEX_TRY(automaton_accepts_ordinal(terms.fst(), term_ord, automaton))) continue;
    accepted.push_back(LUMIDEX_TRY(terms.term_info_from_ord(term_ord)));
  }
  return accepted;
}

}  // namespace lumidex
