/*
 * Turns a pattern into a state table and runs keys through it byte by byte. Building goes through
 * parse, compile and build_dfa in that order, each working on the result of the one before; the
 * first error is handed to the caller unchanged. Matching uses only the finished table.
 */
#include "engine/query/regex/regex.h"

#include <fmt/format.h>

#include "engine/query/regex/compiler.h"
#include "engine/query/regex/dfa.h"
#include "engine/query/regex/parser.h"

namespace lumidex {

std::string_view reason_name(RegexErrorReason reason) {
  switch (reason) {
    case RegexErrorReason::Syntax: return "syntax";
    case RegexErrorReason::CompiledTooBig: return "compiled too big";
    case RegexErrorReason::TooManyStates: return "too many states";
    case RegexErrorReason::TooMuchWork: return "too much work to build";
    case RegexErrorReason::LazyRepetition: return "lazy repetition";
    case RegexErrorReason::WordBoundary: return "word boundary";
    case RegexErrorReason::EmptyAssertion: return "empty assertion";
    case RegexErrorReason::Bytes: return "bytes";
  }
  return "unknown";
}

std::string RegexError::display() const { return fmt::format("{}: {}", reason_name(reason), message); }

// The size limit applies to the compile step alone.
std::expected<Regex, RegexError> Regex::with_size_limit(uint64_t size_limit, std::string_view pattern) {
  auto tree = regex::parse(pattern);
  if (!tree) return std::unexpected(std::move(tree).error());
  auto program = regex::compile(*tree, size_limit);
  if (!program) return std::unexpected(std::move(program).error());
  auto dfa = regex::build_dfa(*program);
  if (!dfa) return std::unexpected(std::move(dfa).error());
  return Regex(std::string(pattern), std::move(dfa->next), std::move(dfa->is_match));
}

// Answers for the key as a whole, by the state after its last byte. An empty key is decided by the
// start state.
bool Regex::matches(std::string_view key) const {
  State state = start();
  for (char c : key) {
    state = accept(state, static_cast<uint8_t>(c));
    // Stops at the first byte that leads to EMPTY, leaving the rest of the key unread.
    if (state == EMPTY) return false;
  }
  return is_match(state);
}

}  // namespace lumidex
