/*
 * Builds schemas and looks up their fields. The builder keeps a vector of entries and a map from
 * name to number; build moves both into a shared body, leaving the builder spent.
 */
#include "engine/schema/schema.h"

#include <fmt/core.h>

#include "engine/common/assert.h"

namespace lumidex {

SchemaBuilder Schema::builder() { return SchemaBuilder(); }

std::optional<Field> Schema::get_field(std::string_view name) const {
  auto it = inner_->fields_map.find(std::string(name));
  if (it == inner_->fields_map.end()) return std::nullopt;
  return it->second;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  if (field.field_id() >= inner_->fields.size()) [[unlikely]] {
    panic(fmt::format("{} is outside the schema of {} fields", field.debug(), inner_->fields.size()));
  }
  return inner_->fields[field.field_id()];
}

Field SchemaBuilder::add_field(FieldEntry entry) {
  // Taken before the push, so the number equals the position of the new entry.
  Field field = Field::from_field_id(static_cast<uint32_t>(fields_.size()));
  // Copied now because the entry is moved away on the next line.
  std::string name = entry.name();
  fields_.push_back(std::move(entry));
  fields_map_.insert_or_assign(std::move(name), field);
  return field;
}

Schema SchemaBuilder::build() && {
  auto inner = std::make_shared<Schema::Inner>();
  inner->fields = std::move(fields_);
  inner->fields_map = std::move(fields_map_);
  return Schema(std::move(inner));
}

}  // namespace lumidex
