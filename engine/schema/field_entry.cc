/*
 * Holds the field name rule and applies it to text entries; the public constructor takes a name
 * unchecked.
 */
#include "engine/schema/field_entry.h"

#include "engine/common/assert.h"

namespace lumidex {

// Emptiness is tested first because front() on an empty view is undefined.
bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

FieldEntry FieldEntry::new_text(std::string field_name, TextOptions options) {
  LUMIDEX_ASSERT(is_valid_field_name(field_name), "assertion failed: is_valid_field_name(&field_name)");
  return FieldEntry(std::move(field_name), FieldType::str(std::move(options)));
}

}  // namespace lumidex
