// TermDictionary: term bytes -> TermInfo for one field of one segment.
//
// Section layout (the field's part of the `.term` composite file):
//   F bytes   transducer (engine/fst) mapping each term to its ordinal, the
//             term's rank in sorted order from 0
//   S bytes   term-info store (term_info_store.h) mapping ordinal -> TermInfo
//   u64 S     little-endian
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/common/writer.h"
#include "engine/fst/builder.h"
#include "engine/fst/fst.h"
#include "engine/fst/stream.h"
#include "engine/termdict/term_info.h"
#include "engine/termdict/term_info_store.h"
#include "engine/termdict/term_streamer.h"

namespace lumidex {

// The longest term a dictionary holds: the indexer drops longer tokens
// (MAX_TOKEN_LEN), so a walk never has to go deeper than this.
inline constexpr uint64_t MAX_TERM_LEN = 65530;

// Writes one section. Per term, in strictly increasing byte order:
// insert_key(term) then insert_value(its TermInfo); then finish().
class TermDictionaryBuilder {
 public:
  // Writes the transducer's 16-byte header at once. `write` must outlive the builder.
  static IoResult<TermDictionaryBuilder> create(Write& write);

  // Out-of-order and duplicate terms fail (kind Other, the transducer's text).
  IoResult<void> insert_key(std::span<const uint8_t> key);
  void insert_value(const TermInfo& info) { term_info_store_writer_.write_term_info(info); }
  IoResult<void> insert(std::span<const uint8_t> key, const TermInfo& info) {
    LUMIDEX_TRY_VOID(insert_key(key));
    insert_value(info);
    return {};
  }
  // Finishes the transducer, writes the store and its length, flushes.
  // REQUIRES: one value per key (stops the process otherwise).
  IoResult<void> finish();

  uint64_t num_terms() const { return term_ord_; }

 private:
  TermDictionaryBuilder(Write& write, fst::MapBuilder builder) : write_(&write), fst_builder_(std::move(builder)) {}

  Write* write_;
  fst::MapBuilder fst_builder_;
  TermInfoStoreWriter term_info_store_writer_;
  uint64_t term_ord_ = 0;
};

class TermDictionary {
 public:
  // Splits the section and checks the transducer's header and footer.
  static Result<TermDictionary> open(const FileSlice& section);
  // A dictionary without terms (shared image, built once per process).
  static TermDictionary empty();

  uint64_t num_terms() const { return term_info_store_.num_terms(); }
  Result<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  Result<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  Result<TermInfo> term_info_from_ord(uint64_t term_ord) const { return term_info_store_.get(term_ord); }
  const TermInfoStore& term_info_store() const { return term_info_store_; }

  TermStreamer stream() const { return range(Bound::unbounded(), Bound::unbounded()); }
  TermStreamer range(Bound lower, Bound upper) const;
  // The terms `automaton` accepts, optionally within bounds.
  TermStreamer search(std::shared_ptr<const TermAutomaton> automaton, Bound lower = Bound::unbounded(),
                      Bound upper = Bound::unbounded()) const;

  const Fst& fst() const { return fst_; }
  // What an honest walk over this dictionary can cost: as many keys as the
  // store has term infos, none longer than MAX_TERM_LEN.
  WalkLimit walk_limit() const;

 private:
  Fst fst_;
  TermInfoStore term_info_store_;
};

// The error a corrupt transducer becomes: I/O, invalid data,
// "Fst data is corrupted: " + the transducer error's debug form.
LumidexError fst_corrupted(const FstError& error);

}  // namespace lumidex
