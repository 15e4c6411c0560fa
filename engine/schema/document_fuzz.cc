// Decodes arbitrary bytes as a stored document. A document that decodes must
// encode again, decode to the same document, and render every value as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/schema/document_binary.h"
#include "engine/schema/value_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumidex;
  std::span<const uint8_t> in(data, size);
  auto document = BinarySerializable<Document>::deserialize(in);
  if (!document) return 0;
  std::vector<uint8_t> encoded;
  if (!BinarySerializable<Document>::serialize(*document, encoded)) std::abort();
  std::span<const uint8_t> again(encoded);
  auto decoded = BinarySerializable<Document>::deserialize(again);
  if (!decoded || !again.empty()) std::abort();
  std::vector<uint8_t> reencoded;
  if (!BinarySerializable<Document>::serialize(*decoded, reencoded) || reencoded != encoded) std::abort();
  std::string json;
  for (const FieldValue& field_value : document->field_values()) {
    if (!write_value_json(field_value.value, json)) std::abort();
  }
  return 0;
}
