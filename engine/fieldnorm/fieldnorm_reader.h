// Reading the `.fieldnorm` file (layout in fieldnorms_serializer.h).
//
// FieldNormReaders is the opened composite file, shared; FieldNormReader one
// field's section: document d's fieldnorm id is byte d, the number of
// documents is the section length. Reads are in place, one table lookup each.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/common/composite_file.h"
#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/common/field.h"
#include "engine/common/file_slice.h"
#include "engine/common/io_error.h"
#include "engine/common/owned_bytes.h"
#include "engine/fieldnorm/fieldnorm_table.h"

namespace lumidex {

class FieldNormReader {
 public:
  // `max_doc` is the segment's document count: a section shorter than that is
  // corrupt (its missing documents would otherwise read as "no tokens").
  static Result<FieldNormReader> open(const FileSlice& section, DocId max_doc);
  // A reader over bytes already in memory.
  static FieldNormReader from_bytes(OwnedBytes bytes) { return FieldNormReader(std::move(bytes)); }

  uint32_t num_docs() const { return static_cast<uint32_t>(data_.len()); }
  // Id 0 for a document past the section (never read out of bounds).
  uint8_t norm_id(uint32_t doc) const;
  uint32_t norm_value(uint32_t doc) const { return norm_value_of(norm_id(doc)); }

 private:
  explicit FieldNormReader(OwnedBytes data) : data_(std::move(data)) {}
  OwnedBytes data_;
};

class FieldNormReaders {
 public:
  // `file` is the `.fieldnorm` body, footer removed.
  static IoResult<FieldNormReaders> open(const FileSlice& file);

  // The field's reader for a segment of `max_doc` documents, or nothing when
  // the file has no section for it; the error is an I/O error reading the
  // section, or data corruption when the section is shorter than `max_doc`.
  Result<std::optional<FieldNormReader>> field_reader(Field field, DocId max_doc) const;

 private:
  explicit FieldNormReaders(CompositeFile data) : data_(std::move(data)) {}
  CompositeFile data_;
};

}  // namespace lumidex
