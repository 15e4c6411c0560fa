// Fuzz target: documents from outside JSON text never crash the decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/schema/document_json.h"
#include "engine/schema/field_entry.h"
#include "engine/schema/text_options.h"

// The schema is built on the first call and reused for each later input. The parse result is
// discarded, since a refusal is as acceptable as a document and only a crash counts. The input is
// passed with its length because it has no terminator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lumidex::Schema schema = [] {
    auto builder = lumidex::Schema::builder();
    builder.add_text_field("name", lumidex::TEXT | lumidex::STORED);
    builder.add_field(lumidex::FieldEntry("size", lumidex::FieldType::u64(lumidex::NumericOptions{.indexed = true})));
    builder.add_field(lumidex::FieldEntry("when", lumidex::FieldType::date(lumidex::DateOptions{.indexed = true})));
    return std::move(builder).build();
  }();
  (void)lumidex::parse_document_json(schema, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
