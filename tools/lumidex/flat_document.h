// The common shape of an input line read without building a JSON tree: one
// object whose values are all plain strings of text fields, written without
// escapes, in ASCII, each field once, e.g.
//   {"name": "logs/2024/part-0001.gz", "size": "179", "type": "gz"}
// Anything else (escapes, other bytes, numbers, lists, nesting, unknown or
// repeated fields, bad syntax) is left to parse_document_json, which decides
// what the line is and how a bad one is reported. For a line it takes, the
// document is the one parse_document_json gives.
#pragma once

#include <optional>
#include <string_view>

#include "engine/schema/document.h"
#include "engine/schema/schema.h"

namespace lumidex::tool {

// The document of `line`, or nothing when the line is not of that shape.
std::optional<Document> parse_flat_document(const Schema& schema, std::string_view line);

}  // namespace lumidex::tool
