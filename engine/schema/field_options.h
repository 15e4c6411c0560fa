// The options records of the non-text field types. Nothing in the
// application creates such fields; they exist so that a schema naming them
// decodes, re-encodes and answers the questions the indexer asks.
//
// JSON members, in this order (each optional when read, default false except
// where noted):
//   numeric, date, bytes:  "indexed", "fieldnorms", "fast", "stored"
//   facet:                 "stored"
//   json_object:           "stored", "indexing" (a text indexing object,
//                          left out when absent)
#pragma once

#include <optional>
#include <string>

#include "engine/schema/text_options.h"

namespace lumidex {

// Options of `U64`, `I64` and `F64` fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const NumericOptions&) const = default;
};

// Options of `Date` fields: those of a numeric field over the seconds count.
struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const DateOptions&) const = default;
};

// A facet field is always indexed.
struct FacetOptions {
  bool stored = false;
  bool operator==(const FacetOptions&) const = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const BytesOptions&) const = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  bool operator==(const JsonObjectOptions&) const = default;
};

}  // namespace lumidex
