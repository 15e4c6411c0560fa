#include "engine/query/trigram_lookup.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

#include "engine/common/try.h"
#include "engine/termdict/term_by_ordinal.h"

namespace lumidex {
namespace {

constexpr uint32_t DEAD = UINT32_MAX;
// Trigrams of the shortest accepted key tried at most.
constexpr size_t MAX_TRIED_TRIGRAMS = 16;
// Lists decoded at most; the automaton sorts out the rest.
constexpr size_t MAX_INTERSECTED_LISTS = 4;
// The lookup is used while its candidates stay below this fraction of the
// terms: a candidate costs a descent of the transducer, several times a
// term of the walk.
constexpr uint64_t MAX_CANDIDATE_FRACTION = 8;

// The automaton's live states as a dense table: state 0 is the start, each
// has 256 transitions (DEAD when no key can match past it).
struct DenseAutomaton {
  std::vector<uint32_t> next;
  std::vector<bool> is_match;
  size_t num_states() const { return is_match.size(); }
};

std::optional<DenseAutomaton> explore(const TermAutomaton& automaton) {
  DenseAutomaton dense;
  std::unordered_map<TermAutomaton::State, uint32_t> index;
  std::vector<TermAutomaton::State> states;
  const TermAutomaton::State start = automaton.start();
  if (!automaton.can_match(start)) return std::nullopt;
  index.emplace(start, 0);
  states.push_back(start);
  for (size_t i = 0; i < states.size(); ++i) {
    const TermAutomaton::State state = states[i];
    dense.is_match.push_back(automaton.is_match(state));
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

// A shortest key the automaton accepts; nothing when it accepts none.
std::optional<std::vector<uint8_t>> shortest_accepted(const DenseAutomaton& dense) {
  const size_t n = dense.num_states();
  std::vector<uint32_t> parent(n, DEAD);
  std::vector<uint8_t> via(n, 0);
  std::vector<bool> seen(n, false);
  std::deque<uint32_t> queue{0};
  seen[0] = true;
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    if (dense.is_match[state]) {
      std::vector<uint8_t> key;
      for (uint32_t s = state; s != 0; s = parent[s]) key.push_back(via[s]);
      std::reverse(key.begin(), key.end());
      return key;
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
      const uint32_t to = dense.next[state * 256 + byte];
      if (to == DEAD || seen[to]) continue;
      seen[to] = true;
      parent[to] = state;
      via[to] = static_cast<uint8_t>(byte);
      queue.push_back(to);
    }
  }
  return std::nullopt;
}

// Whether every accepted key holds `w`: no accepting state is reachable
// while the bytes read so far avoid it. The second component of a search
// state is how many bytes of `w` the last bytes read spell (0 to 2).
bool is_required(const DenseAutomaton& dense, const std::array<uint8_t, 3>& w) {
  // progress[k][byte]: the bytes of `w` spelled after `byte` follows k of
  // them; 3 means `w` was read.
  std::array<std::array<uint8_t, 256>, 3> progress{};
  for (unsigned k = 0; k < 3; ++k) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      // The longest suffix of w[0..k) + byte that is a prefix of w.
      std::array<uint8_t, 3> text{};
      for (unsigned i = 0; i < k; ++i) text[i] = w[i];
      text[k] = static_cast<uint8_t>(byte);
      const unsigned len = k + 1;
      uint8_t best = 0;
      for (unsigned l = len; l > 0; --l) {
        if (std::equal(text.begin() + (len - l), text.begin() + len, w.begin())) {
          best = static_cast<uint8_t>(l);
          break;
        }
      }
      progress[k][byte] = best;
    }
  }
  const size_t n = dense.num_states();
  std::vector<bool> seen(n * 3, false);
  std::vector<uint32_t> stack{0};
  seen[0] = true;
  while (!stack.empty()) {
    const uint32_t pair = stack.back();
    stack.pop_back();
    const uint32_t state = pair / 3;
    const uint32_t k = pair % 3;
    if (dense.is_match[state]) return false;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const uint32_t to = dense.next[state * 256 + byte];
      const uint8_t spelled = progress[k][byte];
      if (to == DEAD || spelled == 3) continue;
      const uint32_t to_pair = to * 3 + spelled;
      if (seen[to_pair]) continue;
      seen[to_pair] = true;
      stack.push_back(to_pair);
    }
  }
  return true;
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
  std::optional<DenseAutomaton> dense = explore(automaton);
  if (!dense) return std::nullopt;
  const size_t first_bytes = static_cast<size_t>(
      std::count_if(dense->next.begin(), dense->next.begin() + 256, [](uint32_t to) { return to != DEAD; }));
  if (first_bytes <= TRIGRAM_PLAN_MAX_ANCHORED_BYTES) return std::nullopt;
  std::optional<std::vector<uint8_t>> shortest = shortest_accepted(*dense);
  if (!shortest || shortest->size() < 3) return std::nullopt;
  TrigramPlan plan;
  std::vector<Trigram> tried;
  for (size_t i = 0; i + 3 <= shortest->size() && tried.size() < MAX_TRIED_TRIGRAMS; ++i) {
    const std::array<uint8_t, 3> w{(*shortest)[i], (*shortest)[i + 1], (*shortest)[i + 2]};
    const Trigram trigram = make_trigram(w[0], w[1], w[2]);
    if (std::find(tried.begin(), tried.end(), trigram) != tried.end()) continue;
    tried.push_back(trigram);
    if (is_required(*dense, w)) plan.required.push_back(trigram);
  }
  if (plan.required.empty()) return std::nullopt;
  return plan;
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
