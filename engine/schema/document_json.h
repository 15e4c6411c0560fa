// A document from its JSON form: one object mapping field names to a value
// or a list of values, as tools and tests feed documents in.
//
//   {"name": "report.pdf", "bucket": ["a", "b"]}
//
// Text fields take strings; u64 / i64 / f64 fields take numbers of their
// kind; date fields take seconds since 1970 as an integer. Values keep their
// order, fields the order of the object. Anything else is refused with a
// message naming the field: an unknown field, a value of another kind, a
// nested list, a text that is not valid UTF-8 (the parser checks it).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/schema/document.h"
#include "engine/schema/schema.h"

namespace lumidex {

std::expected<Document, std::string> parse_document_json(const Schema& schema, std::string_view text);

}  // namespace lumidex
