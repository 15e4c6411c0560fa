// JSON form of a schema, as embedded in meta.json.
//
// An array with one object per field, in field order. Members in this order:
//   {"name": <text>, "type": <JSON type name>, "options": {...}}
// Text options, in this order: "indexing" (left out when absent), "stored",
// "fast". An indexing object, in this order: "record" ("basic" | "freq" |
// "position"), "fieldnorms", "tokenizer". For example
//   {"name":"mod_time","type":"text","options":{"indexing":{"record":"position",
//    "fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}
//
// Reading: every member of the options objects is optional. Missing in text
// options: "indexing" -> absent, "stored"/"fast" -> false. Missing in an
// indexing object: "record" -> basic, "fieldnorms" -> true, "tokenizer" ->
// "default". Unknown members are ignored. Fields are renumbered by their
// position in the array; names are taken as they are.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/schema/schema.h"

namespace lumidex {

// The schema as a JSON array, members in the fixed order.
nlohmann::ordered_json schema_to_json(const Schema& schema);

// Decodes the JSON array; the error is the decoder's message, for example
// "unknown variant `txt`, expected one of `text`, `u64`, ...".
std::expected<Schema, std::string> schema_from_json(const nlohmann::json& json);
std::expected<Schema, std::string> schema_from_json(const nlohmann::ordered_json& json);
// Parses the text first; a syntax error is returned with the parser's message.
std::expected<Schema, std::string> schema_from_json_text(std::string_view text);

}  // namespace lumidex
