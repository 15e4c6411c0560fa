/*
 * Answers questions about a field type by switching on its tag and reading the options record that
 * belongs to it. Each case must use the accessor matching its tag, since std::get throws for
 * another alternative. The returns after the switches are reached only by a tag value outside the
 * enumeration.
 */
#include "engine/schema/field_type.h"

namespace lumidex {

std::optional<FieldType::Tag> FieldType::tag_from_json_name(std::string_view name) {
  for (size_t i = 0; i < JSON_NAMES.size(); ++i) {
    // The position in JSON_NAMES is the tag's number, so both must keep the same order: "date" is
    // found at 4, which is Tag::Date.
    if (JSON_NAMES[i] == name) return static_cast<Tag>(i);
  }
  return std::nullopt;
}

std::optional<IndexRecordOption> FieldType::get_index_record_option() const {
  switch (tag_) {
    case Tag::Str: {
      const auto& indexing = text_options().get_indexing_options();
      if (!indexing) return std::nullopt;
      return indexing->index_option();
    }
    case Tag::JsonObject: {
      const auto& indexing = json_object_options().indexing;
      if (!indexing) return std::nullopt;
      return indexing->index_option();
    }
    case Tag::Facet: return IndexRecordOption::Basic;
    case Tag::U64:
    case Tag::I64:
    case Tag::F64:
    case Tag::Date:
    case Tag::Bytes:
      // These types have no record option of their own, so the indexed flag alone decides between
      // Basic and nothing.
      if (!is_indexed()) return std::nullopt;
      return IndexRecordOption::Basic;
  }
  return std::nullopt;
}

bool FieldType::is_indexed() const {
  switch (tag_) {
    case Tag::Str: return text_options().get_indexing_options().has_value();
    case Tag::U64:
    case Tag::I64:
    case Tag::F64: return numeric_options().indexed;
    case Tag::Date: return date_options().indexed;
    case Tag::Facet: return true;
    case Tag::Bytes: return bytes_options().indexed;
    case Tag::JsonObject: return json_object_options().indexing.has_value();
  }
  return false;
}

// Fieldnorms count only for an indexed field: a u64 field with fieldnorms set and indexed unset
// gives false.
bool FieldType::has_fieldnorms() const {
  switch (tag_) {
    case Tag::Str: {
      const auto& indexing = text_options().get_indexing_options();
      return indexing && indexing->fieldnorms();
    }
    case Tag::U64:
    case Tag::I64:
    case Tag::F64: return numeric_options().indexed && numeric_options().fieldnorms;
    case Tag::Date: return date_options().indexed && date_options().fieldnorms;
    // A facet is indexed, but its options have no fieldnorms flag.
    case Tag::Facet: return false;
    case Tag::Bytes: return bytes_options().indexed && bytes_options().fieldnorms;
    case Tag::JsonObject: {
      const auto& indexing = json_object_options().indexing;
      return indexing && indexing->fieldnorms();
    }
  }
  return false;
}

bool FieldType::is_stored() const {
  switch (tag_) {
    case Tag::Str: return text_options().is_stored();
    case Tag::U64:
    case Tag::I64:
    case Tag::F64: return numeric_options().stored;
    case Tag::Date: return date_options().stored;
    case Tag::Facet: return facet_options().stored;
    case Tag::Bytes: return bytes_options().stored;
    case Tag::JsonObject: return json_object_options().stored;
  }
  return false;
}

}  // namespace lumidex
