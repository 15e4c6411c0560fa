/*
 * Builds a term dictionary section and opens it again for lookups and walks. The builder gives
 * each key the next ordinal and passes it to the transducer, while the term infos gather in a
 * second writer that finish() appends behind it. Opening works backwards from the length in the
 * last 8 bytes. A lookup then takes two steps, from key to ordinal in the transducer and from
 * ordinal to TermInfo in the store.
 */
#include "engine/termdict/term_dictionary.h"

#include "engine/common/assert.h"
#include "engine/common/binary_serializable.h"

namespace lumidex {

LumidexError fst_corrupted(const FstError& error) {
  return IoError::invalid_data("Fst data is corrupted: " + error.debug());
}

namespace {

// An I/O failure keeps its own kind, and other transducer errors become kind Other with their
// display text.
IoError builder_error(const FstError& error) {
  if (error.kind == FstError::Kind::Io) return error.io;
  return IoError{IoErrorKind::Other, error.display()};
}

}  // namespace

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(Write& write) {
  auto builder = fst::MapBuilder::create(write);
  if (!builder) return std::unexpected(builder_error(builder.error()));
  return TermDictionaryBuilder(write, std::move(*builder));
}

IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  auto inserted = fst_builder_.insert(key, term_ord_);
  if (!inserted) return std::unexpected(builder_error(inserted.error()));
  // Advanced only after a successful insert, so a refused key uses up no ordinal and the ordinals
  // stay without gaps.
  ++term_ord_;
  return {};
}

IoResult<void> TermDictionaryBuilder::finish() {
  // The store is addressed by ordinal alone, so a missing or extra value would shift the TermInfos
  // of later terms.
  LUMIDEX_ASSERT(term_info_store_writer_.num_terms() == term_ord_,
                 "assertion failed: every term needs exactly one TermInfo");
  // The transducer has to be completed first, because the store's bytes follow it directly in the
  // same output.
  auto done = fst_builder_.into_inner();
  if (!done) return std::unexpected(builder_error(done.error()));
  uint64_t store_len = LUMIDEX_TRY(term_info_store_writer_.serialize(*write_));
  LUMIDEX_TRY_VOID(binary::write_to<uint64_t>(store_len, *write_));
  return write_->flush();
}

Result<TermDictionary> TermDictionary::open(const FileSlice& section) {
  if (section.len() < 8) return std::unexpected(IoError::fill_buffer());
  auto [main, footer] = section.split_from_end(8);
  OwnedBytes footer_bytes = LUMIDEX_TRY(footer.read_bytes());
  std::span<const uint8_t> in = footer_bytes.as_slice();
  uint64_t store_len = LUMIDEX_TRY(binary::get_le<uint64_t>(in));
  // Checked before the split, as the length comes from the file. In a section of 100 bytes, `main`
  // has 92; a store length of 30 leaves 62 for the transducer, and 93 is refused.
  if (store_len > main.len()) {
    return std::unexpected(DataCorruption::comment_only("Term info store size exceeds its section"));
  }
  auto [fst_slice, store_slice] = main.split_from_end(store_len);
  OwnedBytes fst_bytes = LUMIDEX_TRY(fst_slice.read_bytes());
  auto fst = Fst::open(std::move(fst_bytes));
  if (!fst) return std::unexpected(fst_corrupted(fst.error()));
  TermDictionary dict;
  dict.fst_ = std::move(*fst);
  dict.term_info_store_ = LUMIDEX_TRY(TermInfoStore::open(LUMIDEX_TRY(store_slice.read_bytes())));
  return dict;
}

TermDictionary TermDictionary::empty() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls only open the image again.
  static const OwnedBytes image = [] {
    auto out = std::make_shared<std::vector<uint8_t>>();
    VecWriter writer(out);
    auto builder = TermDictionaryBuilder::create(writer);
    LUMIDEX_ASSERT(builder.has_value() && builder->finish().has_value(), "Failed to build the empty term dictionary");
    return OwnedBytes(std::move(*out));
  }();
  auto dict = open(FileSlice(image));
  LUMIDEX_ASSERT(dict.has_value(), "Failed to open the empty term dictionary");
  return std::move(*dict);
}

Result<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  auto ord = fst_.get(key);
  // An error here means a damaged transducer. An absent key is no error and comes back as an empty
  // optional.
  if (!ord) return std::unexpected(fst_corrupted(ord.error()));
  return *ord;
}

Result<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  std::optional<uint64_t> ord = LUMIDEX_TRY(term_ord(key));
  if (!ord) return std::nullopt;
  return LUMIDEX_TRY(term_info_store_.get(*ord));
}

// The key count comes from the term-info store, not from the transducer's own footer, so a false
// count there cannot raise the limit.
WalkLimit TermDictionary::walk_limit() const { return {term_info_store_.num_terms(), MAX_TERM_LEN}; }

// The null automaton means that only the bounds restrict the walk.
TermStreamer TermDictionary::range(Bound lower, Bound upper) const {
  return TermStreamer(FstStream(fst_, nullptr, std::move(lower), std::move(upper), walk_limit()), term_info_store_);
}

TermStreamer TermDictionary::search(std::shared_ptr<const TermAutomaton> automaton, Bound lower, Bound upper) const {
  return TermStreamer(FstStream(fst_, std::move(automaton), std::move(lower), std::move(upper), walk_limit()),
                      term_info_store_);
}

}  // namespace lumidex
