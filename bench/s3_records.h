// A seeded generator of realistic S3 listing records for benchmarks: keys in
// dated folders made of words, numbers and extensions, spread over a few
// buckets, with the five text fields the desktop program stores (name, size,
// bucket, modification time, type).
//
//   S3RecordGenerator generator(42);
//   S3Record record = generator.next();        // same seed, same records
//   Document doc = to_document(record, fields);
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "engine/schema/document.h"
#include "engine/schema/schema.h"
#include "engine/schema/text_options.h"

namespace quarvix::bench {

struct S3Record {
  std::string name;   // the object key
  uint64_t size = 0;  // bytes
  std::string bucket;
  double mod_time = 0;  // seconds since 1970
  std::string type;     // the key's extension, "folder" for a folder key
};

class S3RecordGenerator {
 public:
  explicit S3RecordGenerator(uint64_t seed) : rng_(seed) {}

  S3Record next() {
    S3Record record;
    record.bucket = std::string(BUCKETS[pick(BUCKETS.size())]);
    // Listing-like time: a few years back from late 2024, whole seconds or
    // milliseconds as S3 reports them.
    const uint64_t day = pick(1500);
    const int64_t seconds = 1'733'000'000 - static_cast<int64_t>(day) * 86'400 + static_cast<int64_t>(pick(86'400));
    record.mod_time = static_cast<double>(seconds) + (pick(4) == 0 ? 0.0 : static_cast<double>(pick(1000)) / 1000.0);
    const std::string_view top = TOPS[pick(TOPS.size())];
    const int year = 2020 + static_cast<int>(day % 5);
    const int month = 1 + static_cast<int>(pick(12));
    const int dom = 1 + static_cast<int>(pick(28));
    std::string words;
    const size_t num_words = 1 + pick(3);
    for (size_t i = 0; i < num_words; ++i) {
      if (i > 0) words += SEPARATORS[pick(SEPARATORS.size())];
      words += WORDS[pick(WORDS.size())];
    }
    if (pick(3) == 0) words += fmt::format("-{}", pick(100'000));
    if (pick(40) == 0) {
      record.name = fmt::format("{}/{:04}/{:02}/{}/", top, year, month, words);
      record.type = "folder";
      record.size = 0;
      return record;
    }
    const std::string_view extension = EXTENSIONS[pick(EXTENSIONS.size())];
    record.name = fmt::format("{}/{:04}/{:02}/{:02}/{}.{}", top, year, month, dom, words, extension);
    record.type = std::string(extension);
    // Sizes spread over orders of magnitude, as real buckets hold.
    record.size = pick(1u << (8 + pick(22)));
    return record;
  }

 private:
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  static constexpr std::array<std::string_view, 4> BUCKETS = {"acme-media-prod", "acme-logs", "team-reports-eu",
                                                              "backup-2023"};
  static constexpr std::array<std::string_view, 8> TOPS = {"photos",  "logs",  "reports", "invoices",
                                                           "exports", "video", "backups", "users"};
  static constexpr std::array<std::string_view, 3> SEPARATORS = {"-", "_", " "};
  static constexpr std::array<std::string_view, 40> WORDS = {
      "invoice", "report", "summary", "final",    "draft",  "holiday", "beach",  "family", "cat",    "dog",
      "budget",  "q1",     "q2",      "q3",       "q4",     "sales",   "access", "error",  "server", "backup",
      "Meeting", "notes",  "Scan",    "contract", "signed", "photo",   "IMG",    "DSC",    "export", "users",
      "orders",  "weekly", "monthly", "annual",   "review", "design",  "logo",   "banner", "video",  "clip"};
  static constexpr std::array<std::string_view, 12> EXTENSIONS = {"jpg", "png", "pdf",  "csv", "json", "log",
                                                                  "gz",  "mp4", "docx", "txt", "xlsx", "zip"};

  std::mt19937_64 rng_;
};

// The desktop program's schema: five text fields, indexed with positions and
// stored, in this order.
struct QuarvixFields {
  lumidex::Schema schema;
  lumidex::Field name, size, bucket, mod_time, type;

  static QuarvixFields make() {
    lumidex::SchemaBuilder builder;
    const auto options = lumidex::TEXT | lumidex::STORED;
    lumidex::Field name = builder.add_text_field("name", options);
    lumidex::Field size = builder.add_text_field("size", options);
    lumidex::Field bucket = builder.add_text_field("bucket", options);
    lumidex::Field mod_time = builder.add_text_field("mod_time", options);
    lumidex::Field type = builder.add_text_field("type", options);
    return {std::move(builder).build(), name, size, bucket, mod_time, type};
  }
};

inline lumidex::Document to_document(const S3Record& record, const QuarvixFields& fields) {
  lumidex::Document document;
  document.add_text(fields.name, record.name);
  document.add_text(fields.size, fmt::format("{}", record.size));
  document.add_text(fields.bucket, record.bucket);
  document.add_text(fields.mod_time, fmt::format("{}", record.mod_time));
  document.add_text(fields.type, record.type);
  return document;
}

// The first `count` records of the generator seeded with `seed`, as documents.
inline std::vector<lumidex::Document> generated_documents(size_t count, const QuarvixFields& fields,
                                                          uint64_t seed = 42) {
  S3RecordGenerator generator(seed);
  std::vector<lumidex::Document> documents;
  documents.reserve(count);
  for (size_t i = 0; i < count; ++i) documents.push_back(to_document(generator.next(), fields));
  return documents;
}

}  // namespace quarvix::bench
