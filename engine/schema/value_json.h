// JSON rendering of values (compact, no spaces):
//   Str, Facet   a JSON string (a facet as its path, "/a/b")
//   U64, I64     a JSON integer
//   F64          the shortest decimal that reads back to the same float,
//                with ".0" when it would otherwise read as an integer;
//                NaN and infinities as null
//   Date         a string in RFC 3339 form, UTC: "2024-01-05T10:20:30Z"
//   Bytes        an array of the byte values: [1,2,255]
//   JsonObject   the object itself
//   PreTokStr    {"text":...,"tokens":[...]}
#pragma once

#include <cstdint>
#include <string>

#include "engine/schema/value.h"

namespace lumidex {

// Appends the JSON of `value` to `out`. False when the JSON writer fails (a
// text that is not UTF-8).
bool write_value_json(const Value& value, std::string& out);

// "1970-01-01T00:00:00Z" for 0. Years outside 0..9999 carry a sign and at
// least four digits.
std::string rfc3339_utc(int64_t timestamp_secs);

}  // namespace lumidex
