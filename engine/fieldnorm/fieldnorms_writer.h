// FieldNormsWriter: the fieldnorm ids of a segment being built, one byte per
// document per field that records norms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/doc_id.h"
#include "engine/common/field.h"
#include "engine/common/io_error.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/schema/schema.h"

namespace lumidex {

class FieldNormsWriter {
 public:
  static constexpr size_t INITIAL_CAPACITY = 1000;

  // One buffer per field of the schema that is indexed and records norms,
  // indexed by field number.
  static FieldNormsWriter for_schema(const Schema& schema);

  // Stores norm_id_of(fieldnorm) as document `doc`'s byte for `field`; fills a
  // gap of skipped documents with id 0. Ignored for a field without buffer.
  // A document recorded twice for one field stops the process.
  void record(DocId doc, Field field, uint32_t fieldnorm);
  // Extends every buffer with zeros up to `max_doc` bytes.
  void fill_up_to_max_doc(DocId max_doc);
  // Sum of the buffers' reserved sizes.
  size_t mem_usage() const;
  // One section per field with a buffer, in field order; then closes the file.
  IoResult<void> serialize(FieldNormsSerializer& serializer) const;

  // The bytes recorded for `field`, if it has a buffer.
  std::optional<std::span<const uint8_t>> fieldnorms(Field field) const;

 private:
  FieldNormsWriter() = default;

  std::vector<std::optional<std::vector<uint8_t>>> buffers_;
};

}  // namespace lumidex
