/*
 * Collects one norm byte per document for each field that has a buffer, then hands the buffers to
 * the serializer. A buffer's size is the next document number it accepts, so documents must arrive
 * in increasing order per field. Call `fill_up_to_max_doc` before `serialize`, or trailing
 * documents without a value leave sections short.
 */
#include "engine/fieldnorm/fieldnorms_writer.h"

#include "engine/common/assert.h"
#include "engine/common/try.h"
#include "engine/fieldnorm/fieldnorm_table.h"

namespace lumidex {

FieldNormsWriter::FieldNormsWriter(std::span<const bool> fields_with_norms) {
  buffers_.resize(fields_with_norms.size());
  for (size_t i = 0; i < fields_with_norms.size(); ++i) {
    if (!fields_with_norms[i]) continue;
    buffers_[i].emplace();
    buffers_[i]->reserve(INITIAL_CAPACITY);
  }
}

void FieldNormsWriter::record(DocId doc, Field field, uint32_t fieldnorm) {
  size_t index = field.field_id();
  if (index >= buffers_.size() || !buffers_[index]) return;
  std::vector<uint8_t>& buffer = *buffers_[index];
  LUMIDEX_ASSERT(buffer.size() <= doc, "Cannot register a given fieldnorm twice");
  // Pads skipped documents: with 1 byte stored and `doc` = 2, the size goes to 2 and the push
  // lands at index 2.
  buffer.resize(doc, 0);
  buffer.push_back(norm_id_of(fieldnorm));
}

void FieldNormsWriter::fill_up_to_max_doc(DocId max_doc) {
  for (auto& buffer : buffers_) {
    if (buffer && buffer->size() < max_doc) buffer->resize(max_doc, 0);
  }
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) total += buffer->capacity();
  }
  return total;
}

IoResult<void> FieldNormsWriter::serialize(FieldNormsSerializer& serializer) const {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i]) continue;
    // The buffer index is the field number, so sections come out in increasing field order.
    LUMIDEX_TRY_VOID(serializer.serialize_field(Field::from_field_id(static_cast<uint32_t>(i)), *buffers_[i]));
  }
  return serializer.close();
}

std::optional<std::span<const uint8_t>> FieldNormsWriter::fieldnorms(Field field) const {
  size_t index = field.field_id();
  if (index >= buffers_.size() || !buffers_[index]) return std::nullopt;
  return std::span<const uint8_t>(*buffers_[index]);
}

}  // namespace lumidex
