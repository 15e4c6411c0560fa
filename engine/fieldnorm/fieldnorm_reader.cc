/*
 * Opens a field's norm section from the composite file and looks up bytes by document number. The
 * length check happens once, at open, and later lookups rely on the section length alone.
 */
#include "engine/fieldnorm/fieldnorm_reader.h"

#include <fmt/core.h>

#include "engine/common/try.h"

namespace lumidex {

Result<FieldNormReader> FieldNormReader::open(const FileSlice& section, DocId max_doc) {
  OwnedBytes bytes = LUMIDEX_TRY(section.read_bytes());
  // Only a short section is refused; a longer one opens, and `num_docs` then reports its full
  // length.
  if (bytes.len() < max_doc) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("field norm section of {} bytes for a segment of {} documents", bytes.len(), max_doc)));
  }
  return FieldNormReader(std::move(bytes));
}

uint8_t FieldNormReader::norm_id(uint32_t doc) const { return doc < data_.len() ? data_[doc] : 0; }

IoResult<FieldNormReaders> FieldNormReaders::open(const FileSlice& file) {
  return FieldNormReaders(LUMIDEX_TRY(CompositeFile::open(file)));
}

Result<std::optional<FieldNormReader>> FieldNormReaders::field_reader(Field field, DocId max_doc) const {
  auto section = data_.open_read(field);
  // A missing section is a successful empty result, which keeps it distinct from a failed read.
  if (!section) return std::optional<FieldNormReader>();
  return std::optional<FieldNormReader>(LUMIDEX_TRY(FieldNormReader::open(*section, max_doc)));
}

}  // namespace lumidex
