// TermNgrams: for one field of one segment, each byte trigram of the field's
// terms -> the ordinals of the terms that hold it. A pattern that no term can
// match without containing some literal then reads a few short lists instead
// of walking the whole dictionary.
//
// Section layout (the field's part of the `.ngram` composite file; all
// integers little-endian):
//   lists     per trigram, in ascending trigram order, its ordinal list:
//               VInt c, the number of ordinals (>= 1)
//               ceil(c / 128) blocks of up to 128 values: u8 width w (<= 32),
//               then the values, w bits each (bitpacking.h), rounded up to
//               whole bytes. Value i is ordinal i - ordinal (i - 1) - 1;
//               the first value of the list is the first ordinal itself.
//   n x 8     the table: u32 trigram (b0 << 16 | b1 << 8 | b2), u32 start
//             of its list in the lists area; trigrams strictly ascending,
//             starts strictly ascending. A list ends where the next starts
//             (the last at the table).
//   u64       number of terms of the field's term dictionary (low 56 bits)
//             and, in the top byte, what the section knows of the terms:
//               0x80  the facts below are recorded (sections written
//                     before them have a top byte of 0 and know nothing)
//               0x01  every term is well-formed UTF-8
//               0x02  every document's stored text of the field, tokenized
//                     again by the field's analyzer, gives the document's
//                     terms (no value of the field was indexed from tokens
//                     the caller gave)
//             A top byte with other bits set is read as knowing nothing.
//   u32       n, number of trigrams
// Terms shorter than three bytes hold no trigram and appear in no list.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/error.h"
#include "engine/common/file_slice.h"
#include "engine/common/owned_bytes.h"
#include "engine/common/writer.h"
#include "engine/termdict/term_merger.h"

namespace lumidex {

using Trigram = uint32_t;  // b0 << 16 | b1 << 8 | b2

inline Trigram make_trigram(uint8_t b0, uint8_t b1, uint8_t b2) {
  return (Trigram{b0} << 16) | (Trigram{b1} << 8) | Trigram{b2};
}

// The top byte of a section's term count (see the layout above).
struct TermFacts {
  static constexpr uint8_t RECORDED = 0x80;
  static constexpr uint8_t UTF8_TERMS = 0x01;
  static constexpr uint8_t STORED_TEXT_GIVES_TERMS = 0x02;
  // What a writer starts from: UTF-8 until a term says otherwise.
  static constexpr uint8_t recorded(bool stored_text_gives_terms) {
    return static_cast<uint8_t>(RECORDED | UTF8_TERMS | (stored_text_gives_terms ? STORED_TEXT_GIVES_TERMS : 0));
  }
};

// Collects the trigrams of one field's terms, given in ordinal order.
class TermNgramsWriter {
 public:
  static constexpr size_t BLOCK_LEN = 128;

  // Records in the section whether the terms are UTF-8 (checked as they
  // come) and `stored_text_gives_terms`, as the caller knows it. Without
  // this call the section records no facts.
  void record_facts(bool stored_text_gives_terms) { facts_ = TermFacts::recorded(stored_text_gives_terms); }

  // The term of the next ordinal.
  void add_term(std::span<const uint8_t> term);
  // Room for this many trigrams in all (the sum over the terms to come of
  // their length minus two): spares the regrowth of the collected pairs.
  void reserve(size_t num_trigrams) { pairs_.reserve(num_trigrams); }
  uint64_t num_terms() const { return num_terms_; }

  // The section bytes. Nothing when the ordinals outgrew 32 bits or the
  // lists 4 GiB: such a field gets no section and is searched without one.
  std::optional<std::vector<uint8_t>> serialize() &&;

 private:
  // trigram << 32 | ordinal, in the order met: ordinals ascending.
  std::vector<uint64_t> pairs_;
  uint64_t num_terms_ = 0;
  uint8_t facts_ = 0;
};

class TermNgrams {
 public:
  // Checks the trailer and the table's size; lists are checked when read.
  static Result<TermNgrams> open(const FileSlice& section);

  uint64_t num_terms() const { return num_terms_; }
  size_t num_trigrams() const { return num_trigrams_; }
  // Facts the section recorded; false for those it did not (see the layout).
  bool terms_are_utf8() const { return (facts_ & TermFacts::UTF8_TERMS) != 0; }
  bool stored_text_gives_terms() const { return (facts_ & TermFacts::STORED_TEXT_GIVES_TERMS) != 0; }
  // The number of ordinals holding `trigram` (0 when none), read from the
  // list's head only.
  Result<uint32_t> count(Trigram trigram) const;
  // The ordinals holding `trigram`, ascending, appended to `out`. A list
  // that runs past its end, names an ordinal at or past num_terms(), or
  // has a width above 32 is corrupted data.
  Result<void> ordinals(Trigram trigram, std::vector<uint32_t>& out) const;
  // Every trigram of the table, ascending (for tests and inspection).
  Result<std::vector<Trigram>> trigrams() const;
  // Every byte of some trigram of the table, that is every byte of the
  // field's terms of three bytes or more: one pass over the table, no list
  // read.
  std::bitset<256> trigram_bytes() const;
  // A superset of trigram_bytes() that reads a few entries instead of all:
  // the first two bytes of every trigram, and for each run of trigrams that
  // share them, every byte from the run's first third byte to its last (the
  // table is in ascending order, so the run's third bytes lie between). A
  // table found out of order gives trigram_bytes() instead; entries the
  // search skips are not seen, so a damaged table may hide bytes here as it
  // hides lists from count() and ordinals().
  std::bitset<256> trigram_byte_bound() const;

 private:
  friend class TermNgramsMerger;

  // The trigram of table entry `index` (< num_trigrams()).
  Trigram trigram_at(size_t index) const;
  // The bytes of the list of table entry `index`.
  Result<std::span<const uint8_t>> list_at(size_t index) const;
  // The bytes of the list of `trigram`, empty when it has none.
  Result<std::span<const uint8_t>> list(Trigram trigram) const;

  OwnedBytes bytes_;
  size_t lists_len_ = 0;
  size_t num_trigrams_ = 0;
  uint64_t num_terms_ = 0;
  uint8_t facts_ = 0;
};

// Builds a merged segment's section from its sources' sections instead of
// from every trigram of every merged term. The term merge keeps each
// source's term order, so a source ordinal maps to a merged ordinal that
// grows with it, or to none when the merge drops the term: the merged list
// of a trigram is the union of the sources' lists mapped. The bytes are
// those TermNgramsWriter gives for the merged terms, provided the sources'
// sections are those of their terms.
class TermNgramsMerger {
 public:
  // `sources[s]` is source s's section of the field, nullopt when the
  // source holds no term of it. Nothing when the sources hold too many
  // terms to map (the caller rebuilds the section from the terms).
  static std::optional<TermNgramsMerger> create(std::vector<std::optional<TermNgrams>> sources);
  // Whether building from these sections should cost less than from the
  // merged terms: one source holds most trigram entries (the merge of a
  // large segment with a few small ones). Each list is read, mapped and
  // written here, where the rebuild sorts the merged terms' trigrams; with
  // many sources of a size the per-list work costs more than the sort.
  static bool cheaper_than_rebuild(const std::vector<std::optional<TermNgrams>>& sections);

  // As TermNgramsWriter::record_facts; the terms' bytes then come with
  // add_term.
  void record_facts(bool stored_text_gives_terms) { facts_ = TermFacts::recorded(stored_text_gives_terms); }

  // The next merged term, held by these (source, source ordinal) pairs; its
  // bytes are only read for the facts. An ordinal past its source's
  // section, or a source without one, is corrupted data.
  Result<void> add_term(std::span<const SegmentTermOrd> holders, std::span<const uint8_t> term = {});
  uint64_t num_terms() const { return num_terms_; }

  // The section bytes; nothing when it outgrows the format, as
  // TermNgramsWriter::serialize. A source list that cannot be read is
  // corrupted data.
  Result<std::optional<std::vector<uint8_t>>> serialize() &&;

 private:
  static constexpr uint32_t DROPPED = UINT32_MAX;

  struct Source {
    std::optional<TermNgrams> ngrams;
    // Source ordinal -> merged ordinal, DROPPED for a term the merge
    // dropped; grown as the terms come (ordinals past it were dropped).
    std::vector<uint32_t> to_merged;
  };
  explicit TermNgramsMerger(std::vector<Source> sources) : sources_(std::move(sources)) {}

  std::vector<Source> sources_;
  uint64_t num_terms_ = 0;
  uint8_t facts_ = 0;
};

}  // namespace lumidex
