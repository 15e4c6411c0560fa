// Fuzz target: a line the short way of `lumidex index` takes is read exactly
// as the full JSON parser reads it, and no line crashes either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/schema/document_json.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/text_options.h"
#include "tools/lumidex/flat_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lumidex::Schema schema = [] {
    auto builder = lumidex::Schema::builder();
    builder.add_text_field("name", lumidex::TEXT | lumidex::STORED);
    builder.add_text_field("type", lumidex::TEXT | lumidex::STORED);
    builder.add_field(lumidex::FieldEntry("size", lumidex::FieldType::u64(lumidex::NumericOptions{.indexed = true})));
    return std::move(builder).build();
  }();
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<lumidex::Document> flat = lumidex::tool::parse_flat_document(schema, line);
  if (flat) {
    auto full = lumidex::parse_document_json(schema, line);
    if (!full || *full != *flat) std::abort();
  }
  return 0;
}
