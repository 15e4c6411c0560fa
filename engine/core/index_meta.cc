/*
 * Converts index metadata to and from the text of meta.json. Writing normally formats the text by
 * hand and falls back to a JSON tree when a string is not plain ASCII; both paths must give the
 * same bytes, so a change to one needs the same change in the other. Reading parses the text into
 * a tree, refuses repeated keys, then checks each part and returns the first problem as a message.
 * The decoded form holds plain segment records, and track turns them into SegmentMeta objects
 * registered in an inventory.
 */
#include "engine/core/index_meta.h"

#include <fmt/core.h>

#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "engine/common/diagnostic.h"
#include "engine/common/json_text.h"
#include "engine/common/try.h"
#include "engine/schema/schema_json.h"

namespace lumidex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The error is a bare message without the file name; load_metas adds that when it wraps the
// message in DataCorruption.
template <typename T>
using Parsed = std::expected<T, std::string>;

// Scalars are shown with their value, but arrays and objects only by kind, so a large document
// does not end up in the message.
std::string type_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_of(value), expected);
}

template <typename T>
Parsed<T> read_unsigned(const json& value, std::string_view what) {
  // Both integer forms of the library are accepted as long as the value is not negative. A float
  // such as 1.0 is refused even though it is whole, and -1 is reported as a wrong type.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
    return std::unexpected(invalid_type(value, what));
  }
  uint64_t number = value.get<uint64_t>();
  // The range is checked in 64 bits before narrowing: for uint32_t, 4294967295 passes and
  // 4294967296 is an error instead of wrapping to 0.
  if (number > std::numeric_limits<T>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, what));
  }
  return static_cast<T>(number);
}

// The pointer leads into the caller's tree, so it is valid only while that tree lives unchanged. A
// key whose value is null counts as present and is left to the caller's type check.
Parsed<const json*> required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return &*it;
}

Parsed<IndexSettings> read_settings(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct IndexSettings"));
  IndexSettings settings;
  // A null sort_by_field means no sorting, the same as a missing key. The two docstore keys below
  // may be missing, which keeps their defaults, but null is an error for them.
  if (auto it = value.find("sort_by_field"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(invalid_type(*it, "struct IndexSortByField"));
    const json* field = LUMIDEX_TRY(required(*it, "field"));
    const json* order = LUMIDEX_TRY(required(*it, "order"));
    if (!field->is_string()) return std::unexpected(invalid_type(*field, "a string"));
    // The type is tested first, so the comparisons see only strings; the message below then tells
    // a wrong type from an unknown name.
    if (!order->is_string() || (*order != "asc" && *order != "desc")) {
      return std::unexpected(
          order->is_string() ? fmt::format("unknown variant `{}`, expected `asc` or `desc`", order->get<std::string>())
                             : invalid_type(*order, "an order"));
    }
    settings.sort_by_field = IndexSortByField{field->get<std::string>(), *order == "asc" ? Order::Asc : Order::Desc};
  }
  if (auto it = value.find("docstore_compression"); it != value.end()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a compressor name"));
    auto compressor = compressor_from_name(it->get<std::string>());
    if (!compressor) {
      return std::unexpected(fmt::format(
          "unknown variant `{}`, expected one of `none`, `lz4`, `brotli`, `snappy`, `zstd`", it->get<std::string>()));
    }
    settings.docstore_compression = *compressor;
  }
  if (auto it = value.find("docstore_blocksize"); it != value.end()) {
    settings.docstore_blocksize = LUMIDEX_TRY(read_unsigned<uint64_t>(*it, "usize"));
  }
  return settings;
}

Parsed<InnerSegmentMeta> read_segment(const json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct InnerSegmentMeta"));
  const json* id_value = LUMIDEX_TRY(required(value, "segment_id"));
  if (!id_value->is_string()) return std::unexpected(invalid_type(*id_value, "a UUID string"));
  auto id = SegmentId::from_uuid_string(id_value->get<std::string>());
  if (!id) return std::unexpected("invalid segment id " + id_value->dump());
  InnerSegmentMeta segment{*id, 0, std::nullopt};
  segment.max_doc = LUMIDEX_TRY(read_unsigned<uint32_t>(*LUMIDEX_TRY(required(value, "max_doc")), "u32"));
  // Older or hand-written text may leave the key out; that reads the same as the null the writers
  // emit for a segment without deletes.
  if (auto it = value.find("deletes"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(invalid_type(*it, "struct DeleteMeta"));
    DeleteMeta deletes;
    deletes.num_deleted_docs =
        LUMIDEX_TRY(read_unsigned<uint32_t>(*LUMIDEX_TRY(required(*it, "num_deleted_docs")), "u32"));
    deletes.opstamp = LUMIDEX_TRY(read_unsigned<uint64_t>(*LUMIDEX_TRY(required(*it, "opstamp")), "u64"));
    // Keeps max_doc minus num_deleted_docs from going below zero. Equal counts pass, since a
    // segment may have lost all its documents.
    if (deletes.num_deleted_docs > segment.max_doc) {
      return std::unexpected("segment has more deleted docs than docs");
    }
    segment.deletes = deletes;
  }
  return segment;
}

}  // namespace

std::string IndexMeta::to_pretty_json_with_library() const {
  // ordered_json keeps keys in the order they are inserted, whereas plain json would sort them, so
  // the order of the assignments here is the order in the file.
  ordered_json settings = ordered_json::object();
  if (index_settings.sort_by_field) {
    // The library reads a braced list of pairs that start with a string as an object, so this
    // becomes an object with two keys and not an array.
    settings["sort_by_field"] = {{"field", index_settings.sort_by_field->field},
                                 {"order", index_settings.sort_by_field->order == Order::Asc ? "asc" : "desc"}};
  }
  settings["docstore_compression"] = std::string(compressor_name(index_settings.docstore_compression));
  settings["docstore_blocksize"] = index_settings.docstore_blocksize;
  ordered_json segment_list = ordered_json::array();
  for (const SegmentMeta& segment : segments) {
    ordered_json entry = ordered_json::object();
    entry["segment_id"] = segment.id().hyphenated();
    entry["max_doc"] = segment.max_doc();
    if (segment.deletes()) {
      entry["deletes"] = {{"num_deleted_docs", segment.deletes()->num_deleted_docs},
                          {"opstamp", segment.deletes()->opstamp}};
    } else {
      entry["deletes"] = nullptr;
    }
    segment_list.push_back(std::move(entry));
  }
  ordered_json meta = ordered_json::object();
  meta["index_settings"] = std::move(settings);
  meta["segments"] = std::move(segment_list);
  meta["schema"] = schema_to_json(schema);
  meta["opstamp"] = opstamp;
  if (payload) meta["payload"] = *payload;
  return meta.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// The schema as the pretty printer writes it one level down (two more spaces
// after every line break). The schema of an index never changes, so the text
// of the last schema is kept: equal schemas (the same one, shared) give the
// same text.
std::string nested_schema_json(const Schema& schema) {
  // One entry serves the whole process, so the mutex guards it against indexes saved from
  // different threads. Two indexes with different schemas that save in turn replace each other's
  // entry, which costs time but does not change the text.
  static std::mutex mutex;
  static std::optional<std::pair<Schema, std::string>> last;
  std::lock_guard lock(mutex);
  if (!last || !(last->first == schema)) {
    const std::string flat = schema_to_json(schema).dump(2, ' ', false, ordered_json::error_handler_t::replace);
    std::string nested;
    nested.reserve(flat.size() + flat.size() / 8);
    for (const char c : flat) {
      nested += c;
      // The printer escapes line breaks inside strings, so a raw one is always layout and can be
      // indented. The first line gets no indent because it follows the "schema" key on the same
      // line.
      if (c == '\n') nested += "  ";
    }
    last.emplace(schema, std::move(nested));
  }
  // The copy for the caller is made before the lock is released, so another thread cannot replace
  // the text halfway.
  return last->second;
}

}  // namespace

std::string IndexMeta::to_pretty_json() const {
  // Rewritten at every commit: formatted directly, with the bytes of the JSON
  // library's pretty printer (two spaces, keys in this order). A string that
  // is not plain ASCII is left to the library, as is the schema (kept).
  std::string text;
  text.reserve(512 + segments.size() * 128);
  bool plain = true;
  // Once one string is refused, plain stays false and later strings are not appended. The text is
  // then incomplete, and the check at the end throws it away.
  auto string = [&](std::string_view value) { plain = plain && append_ascii_json_string(text, value); };
  text += "{\n  \"index_settings\": {\n";
  if (index_settings.sort_by_field) {
    text += "    \"sort_by_field\": {\n      \"field\": ";
    string(index_settings.sort_by_field->field);
    text += ",\n      \"order\": ";
    text += index_settings.sort_by_field->order == Order::Asc ? "\"asc\"" : "\"desc\"";
    text += "\n    },\n";
  }
  text += "    \"docstore_compression\": ";
  string(compressor_name(index_settings.docstore_compression));
  // Doubled braces in a format string print as one brace, so this closes index_settings and opens
  // the segments key.
  fmt::format_to(std::back_inserter(text),
                 ",\n    \"docstore_blocksize\": {}\n  }},\n  \"segments\": ", index_settings.docstore_blocksize);
  if (segments.empty()) {
    // The library prints an empty array on one line, so this case cannot share the bracket layout
    // below.
    text += "[]";
  } else {
    text += "[\n";
    for (size_t i = 0; i < segments.size(); ++i) {
      const SegmentMeta& segment = segments[i];
      // The separator goes in front of every entry but the first, so entries end without a line
      // break and the closing bracket adds its own.
      if (i > 0) text += ",\n";
      fmt::format_to(std::back_inserter(text), "    {{\n      \"segment_id\": \"{}\",\n      \"max_doc\": {},\n",
                     segment.id().hyphenated(), segment.max_doc());
      if (const auto& deletes = segment.deletes()) {
        fmt::format_to(
            std::back_inserter(text),
            "      \"deletes\": {{\n        \"num_deleted_docs\": {},\n        \"opstamp\": {}\n      }}\n    }}",
            deletes->num_deleted_docs, deletes->opstamp);
      } else {
        text += "      \"deletes\": null\n    }";
      }
    }
    text += "\n  ]";
  }
  text += ",\n  \"schema\": ";
  text += nested_schema_json(schema);
  fmt::format_to(std::back_inserter(text), ",\n  \"opstamp\": {}", opstamp);
  if (payload) {
    text += ",\n  \"payload\": ";
    string(*payload);
  }
  text += "\n}";
  // Tested only here because the payload, the last string written, can also be refused.
  if (!plain) return to_pretty_json_with_library();
  return text;
}

std::string IndexMeta::debug() const {
  std::string segment_forms = "[";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) segment_forms += ", ";
    segment_forms += segments[i].debug();
  }
  segment_forms += "]";
  // The segment list is already formatted, hence raw_field. Settings and schema are left out of
  // the log form.
  return DebugRecord("IndexMeta")
      .raw_field("segments", segment_forms)
      .field("opstamp", opstamp)
      .field("payload", payload)
      .finish();
}

IndexMeta UntrackedIndexMeta::track(SegmentMetaInventory& inventory) const {
  IndexMeta meta{index_settings, {}, schema, opstamp, payload};
  for (const InnerSegmentMeta& segment : segments) {
    // Each call registers new entries, so tracking the same decoded metadata twice gives two
    // entries for each segment.
    meta.segments.push_back(SegmentMeta::create(inventory, segment.segment_id, segment.max_doc, segment.deletes));
  }
  return meta;
}

std::expected<UntrackedIndexMeta, std::string> parse_index_meta(std::string_view text) {
  // The parser keeps the last of two equal keys; a stack of the keys seen in
  // each open object catches the repetition instead.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      // Each object gets its own set, so two segments may both have max_doc, while a repeat within
      // one segment is caught. Objects under unknown keys are watched too.
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // For {"opstamp": 5, "opstamp": 6} the second insert fails and the name is recorded. Only
        // the first repeated key is kept for the message.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // Returning true keeps the value in the tree; false would drop it.
    return true;
  };
  json root;
  try {
    root = json::parse(text, watch_keys);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // The callback records a repeat without stopping the parser, so a syntax error anywhere in the
  // text is reported ahead of it.
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  if (!root.is_object()) return std::unexpected(invalid_type(root, "struct IndexMeta"));

  // The empty schema only fills the field until the required one is decoded below.
  UntrackedIndexMeta meta{IndexSettings{}, {}, Schema::builder().build(), 0, std::nullopt};
  if (auto it = root.find("index_settings"); it != root.end()) meta.index_settings = LUMIDEX_TRY(read_settings(*it));
  const json* segments = LUMIDEX_TRY(required(root, "segments"));
  if (!segments->is_array()) return std::unexpected(invalid_type(*segments, "a sequence"));
  for (const json& segment : *segments) meta.segments.push_back(LUMIDEX_TRY(read_segment(segment)));
  const json* schema = LUMIDEX_TRY(required(root, "schema"));
  meta.schema = LUMIDEX_TRY(schema_from_json(*schema));
  meta.opstamp = LUMIDEX_TRY(read_unsigned<uint64_t>(*LUMIDEX_TRY(required(root, "opstamp")), "u64"));
  if (auto it = root.find("payload"); it != root.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    meta.payload = it->get<std::string>();
  }
  return meta;
}

}  // namespace lumidex
