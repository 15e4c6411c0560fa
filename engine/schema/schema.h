// Schema: the fixed, ordered set of fields of an index. Field n is the entry
// at position n. Built once with a SchemaBuilder, immutable afterwards, and
// shared by reference counting: copies of a Schema share one body.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/common/field.h"
#include "engine/schema/document.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/text_options.h"
#include "engine/schema/value.h"

namespace lumidex {

class SchemaBuilder;

// Field name -> list of values, keys in byte order.
using NamedFieldDocument = std::map<std::string, std::vector<Value>>;

class Schema {
 public:
  static SchemaBuilder builder();

  // Lookup by exact, case-sensitive name; absent when no field has it.
  std::optional<Field> get_field(std::string_view name) const;
  // The entry of a field; a number outside the schema is a programming error.
  const FieldEntry& get_field_entry(Field field) const;
  const std::string& get_field_name(Field field) const { return get_field_entry(field).name(); }

  size_t num_fields() const { return inner_->fields.size(); }
  const std::vector<FieldEntry>& field_entries() const { return inner_->fields; }
  // The (field, entry) pairs in field order.
  auto fields() const {
    const std::vector<FieldEntry>* entries = &inner_->fields;
    return std::views::iota(size_t{0}, entries->size()) | std::views::transform([entries](size_t i) {
             return std::pair<Field, const FieldEntry&>(Field::from_field_id(static_cast<uint32_t>(i)), (*entries)[i]);
           });
  }

  // The document's values grouped by field name (names in byte order).
  NamedFieldDocument to_named_doc(const Document& document) const;
  // to_named_doc as compact JSON: {"name":["..."],...}, "{}" when empty.
  std::string to_json(const Document& document) const;

  // Same entries in the same order.
  bool operator==(const Schema& other) const {
    return inner_ == other.inner_ || inner_->fields == other.inner_->fields;
  }

 private:
  friend class SchemaBuilder;
  struct Inner {
    std::vector<FieldEntry> fields;
    std::unordered_map<std::string, Field> fields_map;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Adds a text field (FieldEntry::new_text, then add_field).
  template <typename Options>
  Field add_text_field(std::string name, const Options& options) {
    return add_field(FieldEntry::new_text(std::move(name), to_text_options(options)));
  }
  // The new field's number is the count of entries before the call. A name
  // already present is not refused: both entries stay and the name then
  // points to the newest one.
  Field add_field(FieldEntry entry);

  Schema build() &&;

 private:
  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, Field> fields_map_;
};

}  // namespace lumidex
