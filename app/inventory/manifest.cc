/*
 * Turns the JSON text of an inventory report into a Manifest, or into an error text at the first
 * check that fails. parse_manifest walks the fields in a fixed order, so the caller learns about
 * one problem at a time. The small helpers above it read one value each and answer null or nothing
 * for a missing or mistyped one, which parse_manifest words as an error. For a CSV report it
 * finally turns the schema text into column positions, which index the cells of each row.
 */
#include "app/inventory/manifest.h"

#include <fmt/core.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/base/ascii.h"
#include "engine/common/diagnostic.h"

namespace quarvix::inventory {
namespace {

using Json = nlohmann::json;

// Names in fileSchema are separated by ", " in every report seen, but a bare
// "," costs nothing to accept.
std::vector<std::string> split_schema(std::string_view text) {
  // Empty names are kept, because a name's place in the result is its column number: "Bucket,,Key"
  // gives three names with Key at 2. Dropping the blank would shift every later column.
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view name = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    names.emplace_back(name);
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

// The pointer leads into the parsed document, so it may be used only while that document lives
// unchanged. A missing name and a value of another type both give null.
const std::string* string_at(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Accepts a JSON integer or a string of decimal digits. A negative number, a fraction or any other
// type gives nothing.
std::optional<uint64_t> unsigned_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    uint64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12x" parses as 12 but leaves the x over and is refused. Text beyond 64 bits fails through
    // ec.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return number;
  }
  return std::nullopt;
}

// Upper-case digits are refused here, so the caller folds the text to lower case first.
bool is_md5_hex(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool Manifest::is_csv() const { return ascii_lower(file_format) == "csv"; }

std::optional<std::string> bucket_from_arn(std::string_view arn) {
  if (arn.starts_with("arn:")) {
    // arn:PARTITION:s3:::NAME
    auto at = arn.find(":s3:::");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the six characters of ":s3:::". In "arn:aws:s3:::reports" the match is at 7, so the
    // name starts at 13. When nothing follows, the rest is empty and the check below refuses it.
    arn = arn.substr(at + 6);
  }
  // Bare names pass through this check as well, so a path such as "a/b" is refused with or without
  // the ARN prefix.
  if (arn.empty() || arn.find_first_of("/:") != std::string_view::npos) return std::nullopt;
  return std::string(arn);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view json) {
  // Without exceptions: a parse failure is a discarded value.
  Json root = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected("manifest.json is not JSON");
  if (!root.is_object()) return std::unexpected("manifest.json is not a JSON object");
  Manifest manifest;
  // Leaves `out` untouched when it returns false. An empty string counts as found, so callers that
  // need content test for that themselves.
  auto text = [&](const char* name, std::string& out) -> bool {
    const std::string* value = string_at(root, name);
    if (value == nullptr) return false;
    out = *value;
    return true;
  };
  if (!text("sourceBucket", manifest.source_bucket) || manifest.source_bucket.empty()) {
    return std::unexpected("manifest has no sourceBucket");
  }
  std::string destination;
  if (!text("destinationBucket", destination)) return std::unexpected("manifest has no destinationBucket");
  auto bucket = bucket_from_arn(destination);
  if (!bucket)
    return std::unexpected(
        fmt::format("manifest's destinationBucket {} is not a bucket", lumidex::debug_str(destination)));
  manifest.destination_bucket = std::move(*bucket);
  if (!text("fileFormat", manifest.file_format)) return std::unexpected("manifest has no fileFormat");
  auto created = root.find("creationTimestamp");
  std::optional<uint64_t> created_ms;
  if (created != root.end()) created_ms = unsigned_of(*created);
  // The bound is checked while the value is still unsigned. Above INT64_MAX the cast below would
  // turn the time negative.
  if (!created_ms || *created_ms > static_cast<uint64_t>(INT64_MAX)) {
    return std::unexpected("manifest has no creationTimestamp in milliseconds");
  }
  manifest.created_at_ms = static_cast<int64_t>(*created_ms);

  auto files = root.find("files");
  if (files == root.end() || !files->is_array()) return std::unexpected("manifest has no files list");
  manifest.files.reserve(files->size());
  for (const auto& file : *files) {
    if (!file.is_object()) return std::unexpected("a manifest file entry is not an object");
    ReportFile entry;
    const std::string* key = string_at(file, "key");
    if (key == nullptr || key->empty()) return std::unexpected("a manifest file entry has no key");
    entry.key = *key;
    auto size = file.find("size");
    std::optional<uint64_t> bytes;
    if (size != file.end()) bytes = unsigned_of(*size);
    if (!bytes) return std::unexpected(fmt::format("manifest file {} has no size", lumidex::debug_str(entry.key)));
    entry.size = *bytes;
    const std::string* md5 = string_at(file, "MD5checksum");
    // Folding before the check lets a checksum in upper case through. The stored copy is folded
    // again below, so that it compares equal to the lower-case text of Md5::hex_digest.
    if (md5 == nullptr || !is_md5_hex(ascii_lower(*md5))) {
      return std::unexpected(fmt::format("manifest file {} has no MD5checksum", lumidex::debug_str(entry.key)));
    }
    entry.md5 = ascii_lower(*md5);
    manifest.files.push_back(std::move(entry));
  }

  // Only a CSV report is read; the schema of another format is not needed.
  if (!manifest.is_csv()) return manifest;
  std::string schema;
  if (!text("fileSchema", schema) || schema.empty()) return std::unexpected("manifest has no fileSchema");
  manifest.schema = split_schema(schema);
  Columns& columns = manifest.columns;
  // Counts every column, also those with names that are not looked for, since they still take a
  // cell in each row.
  columns.count = manifest.schema.size();
  // These two are required but plain numbers in Columns, where 0 is a real position. Holding them
  // as optionals first tells "not named" from "first column".
  std::optional<size_t> bucket_column, key_column;
  for (size_t i = 0; i < manifest.schema.size(); ++i) {
    const std::string& name = manifest.schema[i];
    // Names match exactly, case included. For "Bucket, Key, VersionId, Size" the positions are 0,
    // 1 and 3, and VersionId is passed over with a null slot.
    std::optional<size_t>* slot = name == "Bucket"             ? &bucket_column
                                  : name == "Key"              ? &key_column
                                  : name == "Size"             ? &columns.size
                                  : name == "LastModifiedDate" ? &columns.last_modified
                                                               : nullptr;
    if (slot == nullptr) continue;
    // Tests whether the slot is filled, not its number, so a repeat is noticed even if the first
    // one was column 0.
    if (*slot) return std::unexpected(fmt::format("fileSchema names {} twice", name));
    *slot = i;
  }
  if (!bucket_column) return std::unexpected("fileSchema has no Bucket column");
  if (!key_column) return std::unexpected("fileSchema has no Key column");
  columns.bucket = *bucket_column;
  columns.key = *key_column;
  return manifest;
}

}  // namespace quarvix::inventory
