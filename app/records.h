// The records that travel from the backend to the page, and their JSON text.
//
// Every record is written as compact JSON (no whitespace between tokens),
// object keys in field order, strings escaped per RFC 8259 with non-ASCII
// characters kept as UTF-8, unsigned integers as plain decimals:
//   Payload    {"message":"<text>"}
//   S3Profile  {"name":"<text>"}
//   File       {"name":"<text>","bucket":"<text>","size":<u64>,"mod_time":<u64>,"ftype":"<text>"}
// A list is a JSON array in list order; the empty list is "[]".
// Results put JSON text inside a Payload's `message`, so that text is encoded
// twice and the page parses it once more.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quarvix {

using Json = nlohmann::ordered_json;

// The body of every event the backend emits.
struct Payload {
  std::string message;
  bool operator==(const Payload&) const = default;
};

// One profile name from the credentials file.
struct S3Profile {
  std::string name;
  bool operator==(const S3Profile&) const = default;
};

// One search hit.
struct File {
  std::string name;    // object key, or the bucket's name for a bucket entry
  std::string bucket;  // bucket that holds the entry
  uint64_t size = 0;
  uint64_t mod_time = 0;
  std::string ftype;  // "object" or "bucket"
  bool operator==(const File&) const = default;
};

void to_json(Json& json, const Payload& payload);
void to_json(Json& json, const S3Profile& profile);
void to_json(Json& json, const File& file);

// Compact JSON text. Never throws: a string that is not valid UTF-8 (which
// no record should hold) has its bad bytes replaced by U+FFFD.
std::string to_json_text(const Json& json);

std::string to_json_text(const Payload& payload);
std::string to_json_text(const std::vector<S3Profile>& profiles);
std::string to_json_text(const std::vector<File>& files);

}  // namespace quarvix
