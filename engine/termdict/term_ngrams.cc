#include "engine/termdict/term_ngrams.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/common/try.h"
#include "engine/common/utf8.h"
#include "engine/common/vint.h"
#include "engine/termdict/bitpacking.h"

namespace lumidex {
namespace {

constexpr size_t TABLE_ENTRY_LEN = 8;
constexpr size_t TRAILER_LEN = 12;
constexpr uint8_t MAX_WIDTH = 32;
// The term count takes the low 56 bits of its u64; the facts the top byte.
constexpr unsigned FACTS_SHIFT = 56;
constexpr uint8_t KNOWN_FACTS = TermFacts::RECORDED | TermFacts::UTF8_TERMS | TermFacts::STORED_TEXT_GIVES_TERMS;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  return value;
}

uint64_t get_u64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

LumidexError corrupted(std::string what) {
  return DataCorruption::comment_only("Term n-gram section corrupted: " + std::move(what));
}

// Stable sort of trigram << 32 | ordinal by trigram (24 bits): two counting
// passes of 12 bits keep the ordinals of one trigram in the order met.
void sort_by_trigram(std::vector<uint64_t>& pairs) {
  // A segment of one record has a few dozen pairs: the radix passes below
  // would clear and sum two 4,096-slot count tables for them. A trigram
  // takes 24 bits and a term's pairs come in ordinal order, so sorting the
  // whole numbers gives the radix sort's order exactly.
  if (pairs.size() < 512) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  constexpr size_t RADIX = 4096;
  std::vector<uint64_t> scratch(pairs.size());
  std::vector<size_t> counts(RADIX + 1);
  for (unsigned shift : {32u, 44u}) {
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t pair : pairs) ++counts[((pair >> shift) & (RADIX - 1)) + 1];
    for (size_t i = 1; i <= RADIX; ++i) counts[i] += counts[i - 1];
    for (uint64_t pair : pairs) scratch[counts[(pair >> shift) & (RADIX - 1)]++] = pair;
    pairs.swap(scratch);
  }
}

// Reads the ordinal count that heads `list` (a list of a section of
// `num_terms` terms) and moves `list` past it. A count of 0, above
// `num_terms`, or more blocks than bytes left is corrupted data.
Result<uint64_t> decode_count(std::span<const uint8_t>& list, uint64_t num_terms) {
  uint64_t count = 0;
  // Most lists are short: their count is one VInt byte.
  if (!list.empty() && (list[0] & 0x80) != 0) {
    count = list[0] & 0x7F;
    list = list.subspan(1);
  } else {
    count = LUMIDEX_TRY(VInt::deserialize(list));
  }
  // Each block of up to BLOCK_LEN ordinals takes at least its width byte.
  if (count == 0 || count > num_terms || count / TermNgramsWriter::BLOCK_LEN >= list.size() + 1) {
    return std::unexpected(
        corrupted(fmt::format("a list of {} ordinals among {} terms in {} bytes", count, num_terms, list.size())));
  }
  return count;
}

// Decodes `list` (the bytes of one list of a section of `num_terms`
// terms): `on_count` with its length once checked, then `on_ordinal` with
// each ordinal in order. A list that runs past its end, names an ordinal
// at or past `num_terms`, or has a width above 32 is corrupted data.
template <typename OnCount, typename OnOrdinal>
Result<void> decode_list(std::span<const uint8_t> list, uint64_t num_terms, OnCount&& on_count,
                         OnOrdinal&& on_ordinal) {
  const uint64_t count = LUMIDEX_TRY(decode_count(list, num_terms));
  on_count(count);
  uint64_t next = 0;  // the least the next ordinal can be
  for (uint64_t start = 0; start < count; start += TermNgramsWriter::BLOCK_LEN) {
    const uint64_t len = std::min<uint64_t>(TermNgramsWriter::BLOCK_LEN, count - start);
    if (list.empty()) return std::unexpected(corrupted("a list ends before its blocks"));
    const uint8_t width = list.front();
    list = list.subspan(1);
    if (width > MAX_WIDTH) return std::unexpected(corrupted(fmt::format("a block of width {}", width)));
    const uint64_t block_bytes = (len * width + 7) / 8;
    if (block_bytes > list.size()) return std::unexpected(corrupted("a block runs past its list"));
    std::span<const uint8_t> block = list.first(block_bytes);
    for (uint64_t i = 0; i < len; ++i) {
      next += termdict::read_bits(block, i * width, width);
      if (next >= num_terms) {
        return std::unexpected(corrupted(fmt::format("ordinal {} among {} terms", next, num_terms)));
      }
      on_ordinal(static_cast<uint32_t>(next));
      ++next;
    }
    list = list.subspan(block_bytes);
  }
  if (!list.empty()) return std::unexpected(corrupted("bytes after the last block of a list"));
  return {};
}

// Stores `value` little-endian at `at`.
void store_le(uint8_t* at, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes appended through a pointer: the buffer grows ahead of the writes
// (zeroed once per growth, not per list) and is cut to what was written at
// the end.
class ByteSink {
 public:
  // Room for `len` more bytes at the returned address; `commit` then says
  // how many were written.
  uint8_t* room(size_t len) {
    if (buffer_.size() - used_ < len) buffer_.resize(std::max(2 * buffer_.size(), used_ + len + 4096));
    return buffer_.data() + used_;
  }
  void commit(size_t len) { used_ += len; }
  size_t size() const { return used_; }
  std::vector<uint8_t> take() && {
    buffer_.resize(used_);
    return std::move(buffer_);
  }

 private:
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

// Appends the list of `ordinals` (ascending, distinct). The values are
// packed as termdict::BitPacker packs them (least significant bit first,
// little-endian words, the last one cut to its bytes), straight into the
// output instead of a byte at a time.
void write_list(std::span<const uint32_t> ordinals, ByteSink& out) {
  std::array<uint8_t, VInt::MAX_LEN> count;
  const std::span<const uint8_t> count_bytes = VInt::serialize_into(ordinals.size(), count);
  std::memcpy(out.room(count_bytes.size()), count_bytes.data(), count_bytes.size());
  out.commit(count_bytes.size());
  uint64_t least = 0;  // the least the next ordinal can be: the previous + 1
  std::array<uint32_t, TermNgramsWriter::BLOCK_LEN> values;
  for (size_t start = 0; start < ordinals.size(); start += TermNgramsWriter::BLOCK_LEN) {
    const size_t len = std::min(ordinals.size(), start + TermNgramsWriter::BLOCK_LEN) - start;
    uint32_t any_bits = 0;
    for (size_t i = 0; i < len; ++i) {
      values[i] = static_cast<uint32_t>(ordinals[start + i] - least);
      any_bits |= values[i];
      least = uint64_t{ordinals[start + i]} + 1;
    }
    const auto width = static_cast<unsigned>(std::bit_width(any_bits));
    const size_t block_bytes = (len * width + 7) / 8;
    // Room for a whole last word.
    uint8_t* next = out.room(1 + block_bytes + 8);
    out.commit(1 + block_bytes);
    *next++ = static_cast<uint8_t>(width);
    uint64_t word = 0;
    unsigned filled = 0;
    for (size_t i = 0; i < len; ++i) {
      word |= uint64_t{values[i]} << filled;
      filled += width;
      if (filled >= 64) {
        store_le(next, word, 8);
        next += 8;
        filled -= 64;
        word = filled == 0 ? 0 : uint64_t{values[i]} >> (width - filled);
      }
    }
    store_le(next, word, (filled + 7) / 8);
  }
}

// The lists and the table of a section, list by list in ascending trigram
// order: what both the writer and the merger end with, so they give the
// same bytes for the same lists.
class SectionBuilder {
 public:
  // False once the lists outgrew 4 GiB (the field then gets no section).
  bool add_list(Trigram trigram, std::span<const uint32_t> ordinals) {
    if (lists_.size() > UINT32_MAX) return false;
    uint8_t* entry = table_.room(TABLE_ENTRY_LEN);
    store_le(entry, trigram, 4);
    store_le(entry + 4, lists_.size(), 4);
    table_.commit(TABLE_ENTRY_LEN);
    write_list(ordinals, lists_);
    ++num_trigrams_;
    return true;
  }

  std::optional<std::vector<uint8_t>> finish(uint64_t num_terms, uint8_t facts) && {
    if (lists_.size() > UINT32_MAX) return std::nullopt;
    std::vector<uint8_t> out = std::move(lists_).take();
    std::vector<uint8_t> table = std::move(table_).take();
    out.insert(out.end(), table.begin(), table.end());
    put_u64(out, num_terms | uint64_t{facts} << FACTS_SHIFT);
    put_u32(out, num_trigrams_);
    return out;
  }

 private:
  ByteSink lists_;
  ByteSink table_;
  uint32_t num_trigrams_ = 0;
};

}  // namespace

void TermNgramsWriter::add_term(std::span<const uint8_t> term) {
  const uint64_t ordinal = num_terms_++;
  if ((facts_ & TermFacts::UTF8_TERMS) != 0 && !is_valid_utf8(term))
    facts_ = static_cast<uint8_t>(facts_ & ~TermFacts::UTF8_TERMS);
  if (ordinal > UINT32_MAX) return;  // serialize() gives up on this field
  for (size_t i = 0; i + 3 <= term.size(); ++i) {
    const uint64_t trigram = make_trigram(term[i], term[i + 1], term[i + 2]);
    pairs_.push_back(trigram << 32 | ordinal);
  }
}

std::optional<std::vector<uint8_t>> TermNgramsWriter::serialize() && {
  if (num_terms_ > uint64_t{UINT32_MAX} + 1) return std::nullopt;
  sort_by_trigram(pairs_);
  SectionBuilder section;
  std::vector<uint32_t> ordinals;
  for (size_t i = 0; i < pairs_.size();) {
    const uint32_t trigram = static_cast<uint32_t>(pairs_[i] >> 32);
    ordinals.clear();
    for (; i < pairs_.size() && (pairs_[i] >> 32) == trigram; ++i) {
      const auto ordinal = static_cast<uint32_t>(pairs_[i]);
      // A term holding the trigram twice ("aaaa") is listed once.
      if (ordinals.empty() || ordinals.back() != ordinal) ordinals.push_back(ordinal);
    }
    if (!section.add_list(trigram, ordinals)) return std::nullopt;
  }
  pairs_ = {};
  return std::move(section).finish(num_terms_, facts_);
}

std::optional<TermNgramsMerger> TermNgramsMerger::create(std::vector<std::optional<TermNgrams>> sections) {
  // Every merged term is some source's term, so merged ordinals stay below
  // the sum of the sources' terms: below DROPPED when the sum is.
  uint64_t total = 0;
  std::vector<Source> sources;
  sources.reserve(sections.size());
  for (std::optional<TermNgrams>& section : sections) {
    if (section) {
      if (section->num_terms() >= DROPPED - total) return std::nullopt;
      total += section->num_terms();
    }
    sources.push_back({std::move(section), {}});
  }
  return TermNgramsMerger(std::move(sources));
}

bool TermNgramsMerger::cheaper_than_rebuild(const std::vector<std::optional<TermNgrams>>& sections) {
  size_t largest = 0, total = 0;
  for (const std::optional<TermNgrams>& section : sections) {
    if (!section) continue;
    largest = std::max(largest, section->num_trigrams());
    total += section->num_trigrams();
  }
  return total - largest <= largest / 2;
}

Result<void> TermNgramsMerger::add_term(std::span<const SegmentTermOrd> holders, std::span<const uint8_t> term) {
  if ((facts_ & TermFacts::UTF8_TERMS) != 0 && !is_valid_utf8(term))
    facts_ = static_cast<uint8_t>(facts_ & ~TermFacts::UTF8_TERMS);
  const uint64_t merged = num_terms_++;
  if (merged >= DROPPED) return std::unexpected(corrupted("more merged terms than the sources hold"));
  for (const SegmentTermOrd& holder : holders) {
    if (holder.segment >= sources_.size() || !sources_[holder.segment].ngrams ||
        holder.term_ord >= sources_[holder.segment].ngrams->num_terms()) {
      return std::unexpected(
          corrupted(fmt::format("term {} of source {} is past its section", holder.term_ord, holder.segment)));
    }
    std::vector<uint32_t>& to_merged = sources_[holder.segment].to_merged;
    if (holder.term_ord >= to_merged.size()) to_merged.resize(holder.term_ord + 1, DROPPED);
    to_merged[holder.term_ord] = static_cast<uint32_t>(merged);
  }
  return {};
}

Result<std::optional<std::vector<uint8_t>>> TermNgramsMerger::serialize() && {
  if (num_terms_ > uint64_t{UINT32_MAX} + 1) return std::nullopt;
  // The source with the most trigrams is walked in its table's order; the
  // others' entries, few in the merges this path is chosen for (see
  // cheaper_than_rebuild), are sorted together and walked beside it.
  constexpr uint64_t NONE = UINT64_MAX;
  size_t big = sources_.size();
  for (size_t s = 0; s < sources_.size(); ++s) {
    if (!sources_[s].ngrams) continue;
    if (big == sources_.size() || sources_[s].ngrams->num_trigrams() > sources_[big].ngrams->num_trigrams()) big = s;
  }
  struct Entry {
    Trigram trigram;
    uint32_t source;
    size_t index;
  };
  std::vector<Entry> rest;
  for (size_t s = 0; s < sources_.size(); ++s) {
    if (s == big || !sources_[s].ngrams) continue;
    const TermNgrams& ngrams = *sources_[s].ngrams;
    for (size_t i = 0; i < ngrams.num_trigrams(); ++i) {
      rest.push_back({ngrams.trigram_at(i), static_cast<uint32_t>(s), i});
      if (i > 0 && rest.back().trigram <= rest[rest.size() - 2].trigram) {
        return std::unexpected(corrupted("trigrams out of order in the table"));
      }
    }
  }
  std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) {
    return a.trigram != b.trigram ? a.trigram < b.trigram : a.source < b.source;
  });
  const TermNgrams* big_ngrams = big < sources_.size() ? &*sources_[big].ngrams : nullptr;
  const size_t big_len = big_ngrams != nullptr ? big_ngrams->num_trigrams() : 0;
  size_t big_at = 0, rest_at = 0;

  std::vector<uint32_t> merged;  // the big source's list of the trigram, mapped
  std::vector<uint32_t> others;  // the other sources' lists, mapped
  std::vector<uint32_t> scratch;
  // Appends the list of entry `index` of source `s`, mapped, to `out`.
  auto read_mapped = [&](size_t s, size_t index, std::vector<uint32_t>& out) -> Result<void> {
    const TermNgrams& ngrams = *sources_[s].ngrams;
    const std::span<const uint8_t> list = LUMIDEX_TRY(ngrams.list_at(index));
    const uint32_t* to_merged = sources_[s].to_merged.data();
    const size_t num_mapped = sources_[s].to_merged.size();
    const size_t first = out.size();
    // A source's kept terms keep their order, so the mapped list ascends.
    bool ascending = true;
    LUMIDEX_TRY_VOID(decode_list(
        list, ngrams.num_terms(), [](uint64_t) {},
        [&](uint32_t ordinal) {
          const uint32_t mapped = ordinal < num_mapped ? to_merged[ordinal] : DROPPED;
          if (mapped == DROPPED) return;
          ascending = ascending && (out.size() == first || mapped > out.back());
          out.push_back(mapped);
        }));
    if (!ascending) return std::unexpected(corrupted("a source's terms merged out of order"));
    return {};
  };
  SectionBuilder section;
  for (;;) {
    const uint64_t big_trigram = big_at < big_len ? big_ngrams->trigram_at(big_at) : NONE;
    const uint64_t rest_trigram = rest_at < rest.size() ? rest[rest_at].trigram : NONE;
    const uint64_t trigram = std::min(big_trigram, rest_trigram);
    if (trigram == NONE) break;
    merged.clear();
    others.clear();
    if (big_trigram == trigram) {
      LUMIDEX_TRY_VOID(read_mapped(big, big_at, merged));
      ++big_at;
      if (big_at < big_len && big_ngrams->trigram_at(big_at) <= trigram) {
        return std::unexpected(corrupted("trigrams out of order in the table"));
      }
    }
    for (; rest_at < rest.size() && rest[rest_at].trigram == trigram; ++rest_at) {
      LUMIDEX_TRY_VOID(read_mapped(rest[rest_at].source, rest[rest_at].index, others));
    }
    if (!others.empty()) {
      std::sort(others.begin(), others.end());
      scratch.resize(merged.size() + others.size());
      std::merge(merged.begin(), merged.end(), others.begin(), others.end(), scratch.begin());
      // A term several sources hold is listed once.
      scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
      merged.swap(scratch);
    }
    // Every term holding the trigram was dropped: the merged section has
    // no entry for it, as none of the merged terms holds it.
    if (merged.empty()) continue;
    if (!section.add_list(static_cast<Trigram>(trigram), merged)) return std::nullopt;
  }
  return std::move(section).finish(num_terms_, facts_);
}

Result<TermNgrams> TermNgrams::open(const FileSlice& section) {
  TermNgrams ngrams;
  ngrams.bytes_ = LUMIDEX_TRY(section.read_bytes());
  std::span<const uint8_t> bytes = ngrams.bytes_.as_slice();
  if (bytes.size() < TRAILER_LEN) return std::unexpected(corrupted("shorter than its trailer"));
  const uint8_t* trailer = bytes.data() + bytes.size() - TRAILER_LEN;
  const uint64_t terms_and_facts = get_u64(trailer);
  ngrams.num_terms_ = terms_and_facts & ((uint64_t{1} << FACTS_SHIFT) - 1);
  const auto facts = static_cast<uint8_t>(terms_and_facts >> FACTS_SHIFT);
  // Facts of a later kind, or none recorded: nothing is known.
  if ((facts & TermFacts::RECORDED) != 0 && (facts & ~KNOWN_FACTS) == 0) ngrams.facts_ = facts;
  const uint64_t num_trigrams = get_u32(trailer + 8);
  if (num_trigrams > (bytes.size() - TRAILER_LEN) / TABLE_ENTRY_LEN) {
    return std::unexpected(corrupted(fmt::format("a table of {} trigrams in {} bytes", num_trigrams, bytes.size())));
  }
  ngrams.num_trigrams_ = static_cast<size_t>(num_trigrams);
  ngrams.lists_len_ = bytes.size() - TRAILER_LEN - ngrams.num_trigrams_ * TABLE_ENTRY_LEN;
  return ngrams;
}

Result<std::span<const uint8_t>> TermNgrams::list(Trigram trigram) const {
  const uint8_t* table = bytes_.as_slice().data() + lists_len_;
  // Binary search for the entry of `trigram`.
  size_t low = 0, high = num_trigrams_;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (get_u32(table + mid * TABLE_ENTRY_LEN) < trigram) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == num_trigrams_ || get_u32(table + low * TABLE_ENTRY_LEN) != trigram) return std::span<const uint8_t>();
  return list_at(low);
}

Result<uint32_t> TermNgrams::count(Trigram trigram) const {
  std::span<const uint8_t> list = LUMIDEX_TRY(this->list(trigram));
  if (list.empty()) return 0;
  const uint64_t count = LUMIDEX_TRY(decode_count(list, num_terms_));
  return static_cast<uint32_t>(count);
}

Result<void> TermNgrams::ordinals(Trigram trigram, std::vector<uint32_t>& out) const {
  std::span<const uint8_t> list = LUMIDEX_TRY(this->list(trigram));
  if (list.empty()) return {};
  return decode_list(
      list, num_terms_, [&](uint64_t count) { out.reserve(out.size() + count); },
      [&](uint32_t ordinal) { out.push_back(ordinal); });
}

Trigram TermNgrams::trigram_at(size_t index) const {
  return get_u32(bytes_.as_slice().data() + lists_len_ + index * TABLE_ENTRY_LEN);
}

Result<std::span<const uint8_t>> TermNgrams::list_at(size_t index) const {
  const uint8_t* table = bytes_.as_slice().data() + lists_len_;
  const uint64_t start = get_u32(table + index * TABLE_ENTRY_LEN + 4);
  const uint64_t end = index + 1 < num_trigrams_ ? get_u32(table + (index + 1) * TABLE_ENTRY_LEN + 4) : lists_len_;
  if (start >= end || end > lists_len_) {
    return std::unexpected(corrupted(fmt::format("the list of trigram {:06x} spans [{}, {}) of {} bytes",
                                                 trigram_at(index), start, end, lists_len_)));
  }
  return bytes_.as_slice().subspan(start, end - start);
}

Result<std::vector<Trigram>> TermNgrams::trigrams() const {
  std::vector<Trigram> trigrams;
  trigrams.reserve(num_trigrams_);
  const uint8_t* table = bytes_.as_slice().data() + lists_len_;
  for (size_t i = 0; i < num_trigrams_; ++i) {
    const Trigram trigram = get_u32(table + i * TABLE_ENTRY_LEN);
    if (!trigrams.empty() && trigram <= trigrams.back()) {
      return std::unexpected(corrupted("trigrams out of order in the table"));
    }
    trigrams.push_back(trigram);
  }
  return trigrams;
}

std::bitset<256> TermNgrams::trigram_bytes() const {
  // An entry's first three bytes are its trigram's, little-endian; a few
  // hundred thousand entries at a million names are a fraction of a
  // millisecond, against a pass over the whole transducer.
  std::array<uint64_t, 4> seen{};
  const uint8_t* table = bytes_.as_slice().data() + lists_len_;
  for (size_t i = 0; i < num_trigrams_; ++i) {
    const uint8_t* entry = table + i * TABLE_ENTRY_LEN;
    for (int k = 0; k < 3; ++k) seen[entry[k] >> 6] |= uint64_t{1} << (entry[k] & 63);
  }
  std::bitset<256> bytes;
  for (size_t b = 0; b < 256; ++b) {
    if ((seen[b >> 6] >> (b & 63)) & 1) bytes.set(b);
  }
  return bytes;
}

std::bitset<256> TermNgrams::trigram_byte_bound() const {
  const uint8_t* table = bytes_.as_slice().data() + lists_len_;
  auto trigram_at = [&](size_t i) { return get_u32(table + i * TABLE_ENTRY_LEN); };
  std::array<uint64_t, 4> seen{};
  auto mark = [&](unsigned lo, unsigned hi) {  // bytes lo..hi, both included
    for (unsigned word = lo >> 6; word <= hi >> 6; ++word) {
      const unsigned from = word == lo >> 6 ? lo & 63 : 0;
      const unsigned to = word == hi >> 6 ? hi & 63 : 63;
      seen[word] |= (~uint64_t{0} >> (63 - (to - from))) << from;
    }
  };
  const size_t n = num_trigrams_;
  size_t i = 0;
  while (i < n) {
    const uint32_t first = trigram_at(i);
    // A trigram has three bytes; a damaged entry with a fourth is left to
    // the full pass, which reads the three.
    if (first > 0xFFFFFF) return trigram_bytes();
    const uint32_t past_run = ((first >> 8) + 1) << 8;
    // The run's end by galloping from its start, then halving: runs are a
    // few dozen entries long, so this reads a handful of them.
    size_t below = i, above = i + 1;  // trigram_at(below) < past_run <= trigram_at(above), or above == n
    for (size_t step = 1; above < n && trigram_at(above) < past_run; step *= 2) {
      below = above;
      above = std::min(n, i + 2 * step);
    }
    while (above - below > 1) {
      const size_t mid = below + (above - below) / 2;
      (trigram_at(mid) < past_run ? below : above) = mid;
    }
    const uint32_t last = trigram_at(above - 1);
    if (last < first || (last >> 8) != (first >> 8)) return trigram_bytes();
    mark(first >> 16, first >> 16);
    mark((first >> 8) & 0xFF, (first >> 8) & 0xFF);
    mark(first & 0xFF, last & 0xFF);
    i = above;
  }
  std::bitset<256> bytes;
  for (size_t b = 0; b < 256; ++b) {
    if ((seen[b >> 6] >> (b & 63)) & 1) bytes.set(b);
  }
  return bytes;
}

}  // namespace lumidex
