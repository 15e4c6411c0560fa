// The schema's views of a document: values by field name, and their JSON.
#include "engine/common/assert.h"
#include "engine/schema/document.h"
#include "engine/schema/schema.h"
#include "engine/schema/value_json.h"

namespace lumidex {

NamedFieldDocument Schema::to_named_doc(const Document& document) const {
  NamedFieldDocument named;
  for (const auto& [field, values] : document.get_sorted_field_values()) {
    std::vector<Value> copies;
    copies.reserve(values.size());
    for (const Value* value : values) copies.push_back(*value);
    // Two fields of one name: the later field's values replace the earlier's.
    named.insert_or_assign(get_field_name(field), std::move(copies));
  }
  return named;
}

std::string Schema::to_json(const Document& document) const {
  std::string out = "{";
  bool first_member = true;
  for (const auto& [name, values] : to_named_doc(document)) {
    if (!first_member) out += ',';
    first_member = false;
    bool written = write_value_json(Value::str(name), out);
    out += ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      written = written && write_value_json(values[i], out);
    }
    out += ']';
    LUMIDEX_ASSERT(written, "doc encoding failed. This is a bug");
  }
  out += '}';
  return out;
}

}  // namespace lumidex
