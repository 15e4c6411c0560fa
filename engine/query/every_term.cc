#include "engine/query/every_term.h"

#include <fmt/core.h>

#include <cstdint>
#include <vector>

#include "engine/common/try.h"

namespace lumidex {

namespace {

// The nodes a first look for a rejected term may decode before the
// dictionary's alphabet is read instead.
constexpr uint64_t PROBE_NODES = 64;

// Matches the keys a table automaton rejects. Its table is the inner one
// with the match flags turned over, one more state standing for "the inner
// automaton is dead" (everything below matches), and the dead state wherever
// the inner automaton accepts every string over the alphabet (nothing below
// can be rejected, so the walk leaves the branch).
class Complement final : public TermAutomaton {
 public:
  Complement(const DfaTable& inner, const std::vector<bool>& accepts_all) {
    const uint32_t n = static_cast<uint32_t>(inner.num_states());
    const uint32_t all = n;
    next_.resize((size_t{n} + 1) * 256);
    matching_.resize(size_t{n} + 1);
    for (uint32_t s = 0; s < n; ++s) {
      matching_[s] = inner.is_match[s] == 0;
      for (size_t b = 0; b < 256; ++b) {
        const uint32_t t = inner.next[size_t{s} * 256 + b];
        next_[size_t{s} * 256 + b] = t == DfaTable::DEAD ? all : accepts_all[t] ? DfaTable::DEAD : t;
      }
    }
    matching_[all] = 1;
    for (size_t b = 0; b < 256; ++b) next_[size_t{all} * 256 + b] = all;
    // The start itself may accept everything; then nothing is rejected.
    if (accepts_all[0]) start_dead_ = true;
  }

  State start() const override { return start_dead_ ? DfaTable::DEAD : 0; }
  bool is_match(State state) const override { return state != DfaTable::DEAD && matching_[state] != 0; }
  bool can_match(State state) const override { return state != DfaTable::DEAD; }
  State accept(State state, uint8_t byte) const override {
    return state == DfaTable::DEAD ? state : next_[state * 256 + byte];
  }
  std::optional<DfaTable> table() const override {
    if (start_dead_) return std::nullopt;
    return DfaTable{next_, matching_};
  }

 private:
  std::vector<uint32_t> next_;
  std::vector<uint8_t> matching_;
  bool start_dead_ = false;
};

// Matches the keys a table automaton rejects, read through the table
// itself: nothing is copied, so a short probe costs only the bytes it reads.
// It leaves no branch (no state is known to accept everything below it).
class ComplementView final : public TermAutomaton {
 public:
  explicit ComplementView(const DfaTable& inner) : inner_(inner) {}

  State start() const override { return 0; }
  bool is_match(State state) const override { return state == ALL || inner_.is_match[state] == 0; }
  bool can_match(State) const override { return true; }
  State accept(State state, uint8_t byte) const override {
    if (state == ALL) return ALL;
    const uint32_t to = inner_.next[state * 256 + byte];
    return to == DfaTable::DEAD ? ALL : to;
  }

 private:
  // The inner automaton is dead: every key from here on is rejected.
  static constexpr State ALL = UINT64_MAX;
  DfaTable inner_;
};

// Matches the keys an automaton without a table rejects. It cannot tell
// which branches hold no such key, so it never leaves one.
class Rejected final : public TermAutomaton {
 public:
  explicit Rejected(std::shared_ptr<const TermAutomaton> inner) : inner_(std::move(inner)) {}
  State start() const override { return inner_->start(); }
  bool is_match(State state) const override { return !inner_->is_match(state); }
  bool can_match(State) const override { return true; }
  State accept(State state, uint8_t byte) const override { return inner_->accept(state, byte); }

 private:
  std::shared_ptr<const TermAutomaton> inner_;
};

// True when the dictionary holds no term `rejected` matches.
Result<bool> none_matches(const TermDictionary& dictionary, std::shared_ptr<const TermAutomaton> rejected) {
  TermStreamer terms = dictionary.search(std::move(rejected));
  if (terms.advance()) return false;
  if (terms.error()) return std::unexpected(*terms.error());
  return true;
}

}  // namespace

std::vector<bool> accepts_every_string(const DfaTable& table, const ByteSet& alphabet) {
  const size_t n = table.num_states();
  std::vector<uint8_t> bytes;
  for (size_t b = 0; b < 256; ++b) {
    if (alphabet.test(b)) bytes.push_back(static_cast<uint8_t>(b));
  }
  // A state fails when it does not match or a byte of the alphabet kills it;
  // failing spreads back along the alphabet's transitions.
  std::vector<bool> fails(n, false);
  std::vector<uint32_t> failed;
  std::vector<std::vector<uint32_t>> before(n);
  for (uint32_t s = 0; s < n; ++s) {
    bool dies = table.is_match[s] == 0;
    for (uint8_t b : bytes) {
      const uint32_t t = table.next[size_t{s} * 256 + b];
      if (t == DfaTable::DEAD) {
        dies = true;
      } else {
        before[t].push_back(s);
      }
    }
    if (dies) {
      fails[s] = true;
      failed.push_back(s);
    }
  }
  while (!failed.empty()) {
    const uint32_t t = failed.back();
    failed.pop_back();
    for (uint32_t s : before[t]) {
      if (!fails[s]) {
        fails[s] = true;
        failed.push_back(s);
      }
    }
  }
  std::vector<bool> accepts(n);
  for (size_t s = 0; s < n; ++s) accepts[s] = !fails[s];
  return accepts;
}

bool accepts_every_utf8_string(const DfaTable& table, const ByteSet& alphabet) {
  // Where a well-formed UTF-8 string stands after a byte: between
  // characters, or inside one, needing some more continuation bytes (some
  // leads narrow the next byte's range: no overlong forms, no surrogates,
  // nothing past U+10FFFF).
  enum Utf8 : uint8_t {
    BETWEEN,
    NEED1,
    NEED2,
    NEED3,
    AFTER_E0,
    AFTER_ED,
    AFTER_F0,
    AFTER_F4,
    NUM_UTF8,
    INVALID = NUM_UTF8
  };
  auto next_utf8 = [](uint8_t at, uint8_t byte) -> uint8_t {
    const bool continuation = (byte & 0xC0) == 0x80;
    switch (at) {
      case BETWEEN:
        if (byte < 0x80) return BETWEEN;
        if (byte < 0xC2) return INVALID;
        if (byte < 0xE0) return NEED1;
        if (byte == 0xE0) return AFTER_E0;
        if (byte == 0xED) return AFTER_ED;
        if (byte < 0xF0) return NEED2;
        if (byte == 0xF0) return AFTER_F0;
        if (byte < 0xF4) return NEED3;
        if (byte == 0xF4) return AFTER_F4;
        return INVALID;
      case NEED1: return continuation ? BETWEEN : INVALID;
      case NEED2: return continuation ? NEED1 : INVALID;
      case NEED3: return continuation ? NEED2 : INVALID;
      case AFTER_E0: return byte >= 0xA0 && byte <= 0xBF ? NEED1 : INVALID;
      case AFTER_ED: return byte >= 0x80 && byte <= 0x9F ? NEED1 : INVALID;
      case AFTER_F0: return byte >= 0x90 && byte <= 0xBF ? NEED2 : INVALID;
      case AFTER_F4: return byte >= 0x80 && byte <= 0x8F ? NEED2 : INVALID;
      default: return INVALID;
    }
  };
  // The pairs (automaton state, UTF-8 position) that some well-formed
  // prefix over the alphabet reaches: each must stay alive, and match where
  // the prefix is a whole string. A prefix that dies where no whole string
  // over the alphabet continues it fails too, which only costs the caller
  // the longer way to its answer.
  const size_t n = table.num_states();
  std::vector<bool> seen(n * NUM_UTF8, false);
  std::vector<std::pair<uint32_t, uint8_t>> stack{{0u, BETWEEN}};
  seen[0 * NUM_UTF8 + BETWEEN] = true;
  while (!stack.empty()) {
    const auto [state, at] = stack.back();
    stack.pop_back();
    if (at == BETWEEN && table.is_match[state] == 0) return false;
    for (size_t b = 0; b < 256; ++b) {
      if (!alphabet.test(b)) continue;
      const uint8_t to_utf8 = next_utf8(at, static_cast<uint8_t>(b));
      if (to_utf8 == INVALID) continue;
      const uint32_t to = table.next[size_t{state} * 256 + b];
      if (to == DfaTable::DEAD) return false;
      if (!seen[size_t{to} * NUM_UTF8 + to_utf8]) {
        seen[size_t{to} * NUM_UTF8 + to_utf8] = true;
        stack.emplace_back(to, to_utf8);
      }
    }
  }
  return true;
}

namespace {

// The bytes of the terms of one or two bytes, which hold no trigram: they
// label the transducer's first two levels.
Result<ByteSet> short_term_bytes(const TermDictionary& dictionary, const TermNgrams& ngrams) {
  if (ngrams.num_terms() != dictionary.num_terms()) {
    return std::unexpected(DataCorruption::comment_only(fmt::format(
        "Term n-grams built for {} terms beside a dictionary of {}", ngrams.num_terms(), dictionary.num_terms())));
  }
  auto leading = leading_inputs(dictionary.fst(), 2);
  if (!leading) return std::unexpected(fst_corrupted(leading.error()));
  return *leading;
}

}  // namespace

Result<ByteSet> term_alphabet(const TermDictionary& dictionary, const TermNgrams& ngrams) {
  return ngrams.trigram_bytes() | LUMIDEX_TRY(short_term_bytes(dictionary, ngrams));
}

Result<ByteSet> term_alphabet_bound(const TermDictionary& dictionary, const TermNgrams& ngrams) {
  return ngrams.trigram_byte_bound() | LUMIDEX_TRY(short_term_bytes(dictionary, ngrams));
}

Result<bool> accepts_every_term(const TermDictionary& dictionary, const std::shared_ptr<const TermAutomaton>& automaton,
                                const TermNgrams* ngrams) {
  const std::optional<DfaTable> table = automaton->table();
  if (!table || table->num_states() == 0) return none_matches(dictionary, std::make_shared<Rejected>(automaton));

  // A start that does not match rejects the empty key, so not every string
  // is accepted; the states that accept everything only matter to a walk
  // that can leave their branches, and a short probe gains little from that.
  std::vector<bool> accepts_all;
  std::shared_ptr<const TermAutomaton> rejected;
  if (table->is_match[0] == 0) {
    rejected = std::make_shared<ComplementView>(*table);
  } else {
    ByteSet every_byte;
    every_byte.set();
    accepts_all = accepts_every_string(*table, every_byte);
    if (accepts_all[0]) return true;
    rejected = std::make_shared<Complement>(*table, accepts_all);
  }

  // A short look first: most patterns reject one of the first terms.
  {
    FstStream probe(dictionary.fst(), rejected, Bound::unbounded(), Bound::unbounded(), WalkLimit{0, PROBE_NODES - 1});
    if (probe.advance()) return false;
    if (!probe.error()) return true;
    // A walk cut short says nothing yet; a corrupt node is found again below.
  }

  // Every term is spelled with the bytes of the transducer's transitions. A
  // transducer whose nodes cannot be read in one pass is left to the walk,
  // which reports what is wrong where it meets it.
  if (ngrams) {
    // The bound first, read from a few entries of the trigram table: what
    // accepts every string over it accepts every string over the alphabet
    // inside it. Only when that fails is every entry read.
    const ByteSet bound = LUMIDEX_TRY(term_alphabet_bound(dictionary, *ngrams));
    accepts_all = accepts_every_string(*table, bound);
    if (accepts_all[0]) return true;
    // Terms beyond ASCII: `.` takes whole characters, so `.*` rejects some
    // strings of bytes, but none that is well-formed UTF-8, which the
    // section may know every term is.
    if (ngrams->terms_are_utf8() && accepts_every_utf8_string(*table, bound)) return true;
    const ByteSet alphabet = LUMIDEX_TRY(term_alphabet(dictionary, *ngrams));
    accepts_all = accepts_every_string(*table, alphabet);
    if (accepts_all[0]) return true;
    if (ngrams->terms_are_utf8() && accepts_every_utf8_string(*table, alphabet)) return true;
  } else if (auto alphabet = transition_inputs(dictionary.fst())) {
    accepts_all = accepts_every_string(*table, *alphabet);
    if (accepts_all[0]) return true;
  } else if (accepts_all.empty()) {
    ByteSet every_byte;
    every_byte.set();
    accepts_all = accepts_every_string(*table, every_byte);
  }
  return none_matches(dictionary, std::make_shared<Complement>(*table, accepts_all));
}

}  // namespace lumidex
