// Test support: reading back what a segment writer wrote, through the real
// composite files, term dictionaries, postings, field norms and store.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/core/segment.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/store/store_reader.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex::testing_support {

// Document -> positions (empty without positions), of one term.
using Postings = std::map<DocId, std::vector<uint32_t>>;

// Holds only the segment and opens the file again on each call. The segment's writers must be
// closed first, as its files are incomplete until then.
class SegmentFiles {
 public:
  explicit SegmentFiles(Segment segment) : segment_(std::move(segment)) {}

  // Works for the composite files, which are split into sections by field; `stored` opens the
  // store file directly instead. nullopt means the field has no section, which `terms` and
  // `fieldnorm_ids` turn into an empty result.
  std::optional<FileSlice> section(SegmentFileKind kind, Field field) const {
    auto file = segment_.open_read(kind);
    EXPECT_TRUE(file.has_value());
    auto composite = CompositeFile::open(*file);
    EXPECT_TRUE(composite.has_value());
    return composite->open_read(field);
  }

  // Terms of the field in order (value bytes as text); empty without section.
  std::vector<std::string> terms(Field field) const {
    std::vector<std::string> out;
    auto terms_section = section(SegmentFileKind::Terms, field);
    if (!terms_section) return out;
    auto dictionary = TermDictionary::open(*terms_section);
    EXPECT_TRUE(dictionary.has_value());
    auto stream = dictionary->stream();
    // The stream starts before the first term, so advance() has to come before the first key().
    while (stream.advance()) {
      auto key = stream.key();
      // The length is passed explicitly, so a key that contains zero bytes is kept whole.
      out.emplace_back(reinterpret_cast<const char*>(key.data()), key.size());
    }
    return out;
  }

  Result<InvertedIndexReader> inverted_index(Field field) const {
    // A field type without an index record option is read as Basic.
    IndexRecordOption option = segment_.schema().get_field_entry(field).field_type().get_index_record_option().value_or(
        IndexRecordOption::Basic);
    auto terms_section = section(SegmentFileKind::Terms, field);
    if (!terms_section) return InvertedIndexReader::empty(option);
    TermDictionary dictionary = TermDictionary::open(*terms_section).value();
    // A field with a terms section must have a postings section too, while a missing positions
    // section is replaced by an empty slice.
    return InvertedIndexReader::open(std::move(dictionary), *section(SegmentFileKind::Postings, field),
                                     section(SegmentFileKind::Positions, field).value_or(FileSlice()), option);
  }

  // The term's documents with their term frequency and positions.
  std::map<DocId, std::pair<uint32_t, std::vector<uint32_t>>> postings(Field field, std::string_view text) const {
    std::map<DocId, std::pair<uint32_t, std::vector<uint32_t>>> out;
    auto reader = inverted_index(field);
    EXPECT_TRUE(reader.has_value());
    // `text` is used as the raw key bytes without tokenizing, so it must equal the indexed term
    // exactly.
    auto postings = reader->read_postings(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                          reader->record_option());
    EXPECT_TRUE(postings.has_value());
    // A term without postings gives an empty map, not a test failure.
    if (!*postings) return out;
    SegmentPostings& list = **postings;
    // The list already stands on its first document when opened, so doc() is read before the first
    // advance().
    for (DocId doc = list.doc(); doc != TERMINATED; doc = list.advance()) {
      std::vector<uint32_t> positions;
      if (reader->record_option() == IndexRecordOption::WithFreqsAndPositions) {
        EXPECT_TRUE(list.positions(positions).has_value());
      }
      // A term at positions 0 and 4 of document 2 gives out[2] = {2, {0, 4}}. The frequency comes
      // from the list itself, not from counting the positions.
      out[doc] = {list.term_freq(), positions};
    }
    return out;
  }

  std::vector<uint8_t> fieldnorm_ids(Field field) const {
    std::vector<uint8_t> out;
    auto norms = section(SegmentFileKind::FieldNorms, field);
    if (!norms) return out;
    auto reader = FieldNormReader::open(*norms, segment_.meta().max_doc());
    EXPECT_TRUE(reader.has_value());
    // Ids are pushed in document order, so the index in the result is the document; they stay
    // encoded and are not turned back into lengths.
    for (DocId doc = 0; doc < reader->num_docs(); ++doc) out.push_back(reader->norm_id(doc));
    return out;
  }

  Document stored(DocId doc) const {
    auto reader = StoreReader::open(segment_.open_read(SegmentFileKind::Store).value());
    EXPECT_TRUE(reader.has_value());
    auto document = reader->get(doc);
    EXPECT_TRUE(document.has_value());
    // If the read failed, the expectation above has recorded it, and an empty document lets the
    // test go on.
    return document.value_or(Document());
  }

  // The body of a file (footer removed).
  std::vector<uint8_t> body(SegmentFileKind kind) const {
    auto file = segment_.open_read(kind).value();
    auto bytes = file.read_bytes().value();
    auto slice = bytes.as_slice();
    // The bytes are copied out because the slice refers to `bytes`, a local that ends with this
    // call.
    return {slice.begin(), slice.end()};
  }

 private:
  Segment segment_;
};

}  // namespace lumidex::testing_support
