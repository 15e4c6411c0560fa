// Test support: an in-memory `.term`/`.idx`/`.pos` trio written through the
// real serializer chain and read back through the real term dictionary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/try.h"
#include "engine/common/writer.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/postings/inverted_index_serializer.h"
#include "engine/schema/schema.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex::testing_support {

// `num_fields` indexed text fields ("f0", "f1", ...) that all record `option`.
inline Schema schema_recording(IndexRecordOption option, size_t num_fields = 3) {
  auto builder = Schema::builder();
  for (size_t i = 0; i < num_fields; ++i) {
    builder.add_text_field("f" + std::to_string(i),
                           TextOptions().set_indexing_options(TextFieldIndexing().set_index_option(option)));
  }
  return std::move(builder).build();
}

using TermEntries = std::vector<std::pair<std::vector<uint8_t>, TermInfo>>;

struct MemorySegment {
  explicit MemorySegment(IndexRecordOption option) : schema(schema_recording(option)) {}
  explicit MemorySegment(Schema schema_) : schema(std::move(schema_)) {}

  Schema schema;
  std::shared_ptr<std::vector<uint8_t>> terms = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> postings = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> positions = std::make_shared<std::vector<uint8_t>>();

  InvertedIndexSerializer serializer() {
    return InvertedIndexSerializer(schema, std::make_unique<VecWriter>(terms), std::make_unique<VecWriter>(postings),
                                   std::make_unique<VecWriter>(positions));
  }

  static FileSlice section(const std::vector<uint8_t>& file, Field field) {
    auto composite = CompositeFile::open(FileSlice(OwnedBytes(file)));
    if (!composite) return FileSlice();
    return composite->open_read(field).value_or(FileSlice());
  }
  std::vector<uint8_t> section_bytes(const std::vector<uint8_t>& file, Field field) const {
    auto bytes = section(file, field).read_bytes();
    auto slice = bytes->as_slice();
    return {slice.begin(), slice.end()};
  }
  Result<TermDictionary> term_dictionary(Field field) const { return TermDictionary::open(section(*terms, field)); }
  // Every (term, TermInfo) of the field's dictionary, in term order, streamed.
  Result<TermEntries> term_entries(Field field) const {
    TermDictionary dictionary = LUMIDEX_TRY(term_dictionary(field));
    TermEntries out;
    TermStreamer stream = dictionary.stream();
    while (stream.advance()) {
      std::vector<uint8_t> key(stream.key().begin(), stream.key().end());
      out.emplace_back(std::move(key), LUMIDEX_TRY(stream.value()));
    }
    if (stream.error()) return std::unexpected(*stream.error());
    return out;
  }
  // The TermInfo of `term`, looked up in the field's dictionary.
  std::optional<TermInfo> term_info(Field field, std::string_view term) const {
    auto dictionary = term_dictionary(field);
    if (!dictionary) return std::nullopt;
    auto info = dictionary->get({reinterpret_cast<const uint8_t*>(term.data()), term.size()});
    return info ? *info : std::nullopt;
  }
  // The field's reader, with the record option the schema gives it.
  Result<InvertedIndexReader> reader(Field field) const {
    TermDictionary dictionary = LUMIDEX_TRY(term_dictionary(field));
    IndexRecordOption option =
        schema.get_field_entry(field).field_type().get_index_record_option().value_or(IndexRecordOption::Basic);
    return InvertedIndexReader::open(std::move(dictionary), section(*postings, field), section(*positions, field),
                                     option);
  }
};

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace lumidex::testing_support
