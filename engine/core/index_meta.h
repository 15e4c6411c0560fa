// IndexMeta and its meta.json form.
//
// meta.json is UTF-8 JSON, pretty-printed with two-space indentation, then one
// newline. Keys in this order:
//   "index_settings"  index_settings.h
//   "segments"        [{"segment_id": <hyphenated uuid>, "max_doc": n,
//                       "deletes": null | {"num_deleted_docs": n, "opstamp": n}}, ...]
//   "schema"          the schema's JSON form
//   "opstamp"         n
//   "payload"         text, only when present
// Reading accepts any key order and ignores unknown keys; "segments", "schema"
// and "opstamp" are required; a key given twice in one object is an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/index_settings.h"
#include "engine/core/segment_meta.h"
#include "engine/schema/schema.h"

namespace lumidex {

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;

  // The pretty JSON text, without the final newline.
  std::string to_pretty_json() const;
  // The same text built as a tree by the JSON library (what to_pretty_json
  // falls back to for strings that are not plain ASCII).
  std::string to_pretty_json_with_library() const;
  // IndexMeta { segments: [..], opstamp: 0, .. } for log lines.
  std::string debug() const;
};

// meta.json decoded, before its segments are tracked in an inventory.
struct UntrackedIndexMeta {
  IndexSettings index_settings;
  std::vector<InnerSegmentMeta> segments;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;

  IndexMeta track(SegmentMetaInventory& inventory) const;
};

// Decodes meta.json text (already checked to be UTF-8); the error is the
// decoder's message.
std::expected<UntrackedIndexMeta, std::string> parse_index_meta(std::string_view text);

}  // namespace lumidex
