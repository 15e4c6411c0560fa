// Decodes arbitrary text as the JSON form of a schema. A schema that decodes
// must encode and decode again to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/schema/schema_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  auto schema = schema_from_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema) return 0;
  nlohmann::ordered_json json = schema_to_json(*schema);
  auto again = schema_from_json(json);
  if (!again || again->field_entries() != schema->field_entries()) std::abort();
  // Every field name maps to the newest field of that name.
  for (auto [field, entry] : again->fields()) {
    auto found = again->get_field(entry.name());
    if (!found || *found < field) std::abort();
  }
  return 0;
}
