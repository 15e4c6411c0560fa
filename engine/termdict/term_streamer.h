// TermStreamer: the terms of one dictionary in increasing byte order, each
// with its ordinal and, on demand, its TermInfo. Built by TermDictionary
// (all terms, a range, or the terms an automaton accepts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/common/error.h"
#include "engine/fst/stream.h"
#include "engine/termdict/term_info_store.h"

namespace lumidex {

class TermStreamer {
 public:
  TermStreamer(FstStream stream, TermInfoStore store) : stream_(std::move(stream)), store_(std::move(store)) {}

  // Moves to the next term; false once exhausted, or when the dictionary
  // turned out corrupt (then `error()` holds why), which includes a walk
  // that yields more terms than the term-info store holds.
  bool advance();
  std::span<const uint8_t> key() const { return stream_.key(); }
  uint64_t term_ord() const { return stream_.output(); }
  // The current term's TermInfo, read from the store.
  Result<TermInfo> value() const { return store_.get(term_ord()); }

  const std::optional<LumidexError>& error() const { return error_; }
  uint64_t nodes_visited() const { return stream_.nodes_visited(); }

 private:
  FstStream stream_;
  TermInfoStore store_;
  uint64_t yielded_ = 0;
  std::optional<LumidexError> error_;
};

}  // namespace lumidex
