// A seeded generator of realistic S3 listing records for benchmarks: keys as
// real accounts hold them (ids, hex hashes, UUIDs, timestamps, numbered parts,
// some words), spread over a dozen buckets, with the five text fields the
// desktop program stores (name, size, bucket, modification time, type).
//
//   S3RecordGenerator generator(42);
//   S3Record record = generator.next();        // same seed, same records
//   Document doc = to_document(record, fields);
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// Which kind of names a generator makes.
//   RealWorld:     keys as real accounts hold them: data-lake parts with UUIDs,
//                  logs with timestamps and host ids, content-addressed
//                  assets, build artifacts with commit hashes, account and
//                  invoice numbers, camera file names, and some plain words.
//                  About 1.5 distinct name terms per name, so the term
//                  dictionary grows with the index as it does for real keys.
//   RepeatedWords: keys made of 40 words in dated folders; few distinct terms
//                  (about 25,000 per 86,000 names). Kept to compare with
//                  older figures only.
enum class NameProfile { RealWorld, RepeatedWords };

class S3RecordGenerator {
 public:
  explicit S3RecordGenerator(uint64_t seed, NameProfile profile = NameProfile::RealWorld)
      : rng_(seed), profile_(profile) {}

  S3Record next() {
    S3Record record;
    // Listing-like time: a few years back from late 2024, whole seconds or
    // milliseconds as S3 reports them.
    const uint64_t day = pick(1500);
    const int64_t seconds = 1'733'000'000 - static_cast<int64_t>(day) * 86'400 + static_cast<int64_t>(pick(86'400));
    record.mod_time = static_cast<double>(seconds) + (pick(4) == 0 ? 0.0 : static_cast<double>(pick(1000)) / 1000.0);
    if (profile_ == NameProfile::RepeatedWords) {
      repeated_words(record, day);
    } else {
      real_world(record, seconds);
    }
    return record;
  }

 private:
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  template <size_t N>
  std::string_view one_of(const std::array<std::string_view, N>& choices) {
    return choices[pick(N)];
  }
  std::string hex(size_t digits) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (char& c : text) c = DIGITS[pick(16)];
    return text;
  }
  std::string alphanumeric(size_t length) {
    static constexpr char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, 'A');
    for (char& c : text) c = CHARS[pick(sizeof(CHARS) - 1)];
    return text;
  }
  std::string uuid() { return fmt::format("{}-{}-4{}-{}-{}", hex(8), hex(4), hex(3), hex(4), hex(12)); }
  std::string words(size_t max_words) {
    std::string text;
    const size_t count = 1 + pick(max_words);
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += one_of(SEPARATORS);
      text += one_of(WORDS);
    }
    return text;
  }
  void set_file(S3Record& record, std::string name, std::string_view type) {
    record.name = std::move(name);
    record.type = std::string(type);
    // Sizes spread over orders of magnitude, as real buckets hold.
    record.size = pick(1u << (8 + pick(22)));
  }

  void real_world(S3Record& record, int64_t seconds) {
    const std::time_t t = seconds;
    std::tm date{};
    gmtime_r(&t, &date);
    const int year = date.tm_year + 1900, month = date.tm_mon + 1, dom = date.tm_mday;
    const int hour = date.tm_hour, minute = date.tm_min, second = date.tm_sec;
    record.bucket = std::string(one_of(REAL_BUCKETS));
    const uint64_t kind = pick(100);
    if (kind < 20) {  // data-lake part files
      set_file(record,
               fmt::format("warehouse/{}/year={:04}/month={:02}/day={:02}/part-{:05}-{}.c000.snappy.parquet",
                           one_of(TABLES), year, month, dom, pick(200), uuid()),
               "parquet");
    } else if (kind < 32) {  // service logs: host id and a timestamp to the second
      const std::string_view service = one_of(SERVICES);
      set_file(
          record,
          fmt::format("logs/{}/{:04}/{:02}/{:02}/{}-i-{}-{:04}{:02}{:02}T{:02}{:02}{:02}Z.log.gz", service, year, month,
                      dom, service, host_ids_[pick(host_ids_.size())], year, month, dom, hour, minute, second),
          "gz");
    } else if (kind < 42) {  // trail logs: account, region, a random suffix
      const std::string_view region = one_of(REGIONS);
      const std::string_view account = one_of(ACCOUNTS);
      set_file(
          record,
          fmt::format(
              "AWSLogs/{}/CloudTrail/{}/{:04}/{:02}/{:02}/{}_CloudTrail_{}_{:04}{:02}{:02}T{:02}{:02}Z_{}.json.gz",
              account, region, year, month, dom, account, region, year, month, dom, hour, minute, alphanumeric(16)),
          "gz");
    } else if (kind < 58) {  // content-addressed assets
      const std::string digest = hex(32);
      const std::string_view extension = one_of(EXTENSIONS);
      set_file(record, fmt::format("assets/{}/{}/{}.{}", digest.substr(0, 2), digest.substr(2, 2), digest, extension),
               extension);
    } else if (kind < 64) {  // camera uploads per user
      if (pick(2) == 0) {
        set_file(record,
                 fmt::format("users/{}/photos/{:04}/IMG_{:04}{:02}{:02}_{:02}{:02}{:02}.jpg", 100'000 + pick(900'000),
                             year, year, month, dom, hour, minute, second),
                 "jpg");
      } else {
        set_file(record,
                 fmt::format("users/{}/photos/{:04}/DSC{:05}.JPG", 100'000 + pick(900'000), year, pick(100'000)),
                 "jpg");
      }
    } else if (kind < 71) {  // build artifacts with a version and a commit hash
      const std::string_view project = one_of(PROJECTS);
      const uint64_t major = pick(5), minor = pick(30), patch = pick(50);
      set_file(record,
               fmt::format("builds/{}/v{}.{}.{}/{}-{}.{}.{}-{}-linux-amd64.tar.gz", project, major, minor, patch,
                           project, major, minor, patch, hex(7)),
               "gz");
    } else if (kind < 77) {  // database backups stamped to the second
      const std::string_view database = one_of(DATABASES);
      set_file(record,
               fmt::format("backups/{}/{:04}-{:02}-{:02}/{}-{:04}{:02}{:02}{:02}{:02}{:02}.sql.gz", database, year,
                           month, dom, database, year, month, dom, hour, minute, second),
               "gz");
    } else if (kind < 87) {  // documents: invoices, reports, contracts with numbers
      const std::string_view extension = one_of(DOCUMENT_EXTENSIONS);
      switch (pick(3)) {
        case 0:
          set_file(record,
                   fmt::format("finance/invoices/{:04}/INV-{:04}-{:07}.{}", year, year, pick(10'000'000), extension),
                   extension);
          break;
        case 1:
          set_file(record,
                   fmt::format("reports/{:04}/{:02}/{}-{:04}-{:02}-{:02}.{}", year, month, words(3), year, month, dom,
                               extension),
                   extension);
          break;
        default:
          set_file(
              record,
              fmt::format("customers/cust-{}/contracts/{} v{}.{}", pick(10'000'000), words(2), 1 + pick(9), extension),
              extension);
      }
    } else if (kind < 94) {  // exports with a run id
      set_file(record,
               fmt::format("exports/{}/{:04}-{:02}-{:02}/{}-{}.csv", one_of(TABLES), year, month, dom, one_of(TABLES),
                           pick(100'000'000)),
               "csv");
    } else if (kind < 96) {  // plain words in dated folders, as people name things
      const std::string_view extension = one_of(EXTENSIONS);
      set_file(record, fmt::format("{}/{:04}/{:02}/{}.{}", one_of(TOPS), year, month, words(3), extension), extension);
    } else if (kind < 98) {  // names in other languages and scripts: accents, Cyrillic, CJK, emoji
      const std::string_view extension = one_of(EXTENSIONS);
      set_file(record,
               fmt::format("{}/{:04}/{:02}/{}{}{}-{:03}.{}", one_of(TOPS), year, month, one_of(INTERNATIONAL_WORDS),
                           one_of(SEPARATORS), one_of(INTERNATIONAL_WORDS), pick(1000), extension),
               extension);
    } else {  // folder markers
      record.name = fmt::format("{}/{:04}/{:02}/{}/", one_of(TOPS), year, month, words(2));
      record.type = "folder";
      record.size = 0;
    }
  }

  void repeated_words(S3Record& record, uint64_t day) {
    record.bucket = std::string(one_of(BUCKETS));
    const std::string_view top = one_of(TOPS);
    const int year = 2020 + static_cast<int>(day % 5);
    const int month = 1 + static_cast<int>(pick(12));
    const int dom = 1 + static_cast<int>(pick(28));
    std::string name_words;
    const size_t num_words = 1 + pick(3);
    for (size_t i = 0; i < num_words; ++i) {
      if (i > 0) name_words += one_of(SEPARATORS);
      name_words += one_of(WORDS);
    }
    if (pick(3) == 0) name_words += fmt::format("-{}", pick(100'000));
    if (pick(40) == 0) {
      record.name = fmt::format("{}/{:04}/{:02}/{}/", top, year, month, name_words);
      record.type = "folder";
      record.size = 0;
      return;
    }
    const std::string_view extension = one_of(EXTENSIONS);
    set_file(record, fmt::format("{}/{:04}/{:02}/{:02}/{}.{}", top, year, month, dom, name_words, extension),
             extension);
  }

  static std::vector<std::string> make_host_ids(uint64_t seed) {
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ULL);
    std::vector<std::string> ids;
    for (int i = 0; i < 400; ++i) ids.push_back(fmt::format("{:017x}", rng() & 0xfffffffffffffffULL));
    return ids;
  }

  static constexpr std::array<std::string_view, 4> BUCKETS = {"acme-media-prod", "acme-logs", "team-reports-eu",
                                                              "backup-2023"};
  static constexpr std::array<std::string_view, 12> REAL_BUCKETS = {
      "acme-media-prod",   "acme-logs",         "team-reports-eu", "backup-2023",
      "acme-datalake-raw", "acme-datalake-cur", "ci-artifacts",    "cloudtrail-182736455091",
      "user-uploads-prod", "finance-docs",      "db-backups-us",   "exports-analytics"};
  static constexpr std::array<std::string_view, 8> TOPS = {"photos",  "logs",  "reports", "invoices",
                                                           "exports", "video", "backups", "users"};
  static constexpr std::array<std::string_view, 3> SEPARATORS = {"-", "_", " "};
  static constexpr std::array<std::string_view, 40> WORDS = {
      "invoice", "report", "summary", "final",    "draft",  "holiday", "beach",  "family", "cat",    "dog",
      "budget",  "q1",     "q2",      "q3",       "q4",     "sales",   "access", "error",  "server", "backup",
      "Meeting", "notes",  "Scan",    "contract", "signed", "photo",   "IMG",    "DSC",    "export", "users",
      "orders",  "weekly", "monthly", "annual",   "review", "design",  "logo",   "banner", "video",  "clip"};
  static constexpr std::array<std::string_view, 16> INTERNATIONAL_WORDS = {
      "café",  "résumé",    "Müller", "façade", "Ångström", "niño", "São_Paulo", "Zürich",
      "отчёт", "Документы", "фото",   "写真",   "会議資料", "报告", "🎉party",    "📷"};
  static constexpr std::array<std::string_view, 12> EXTENSIONS = {"jpg", "png", "pdf",  "csv", "json", "log",
                                                                  "gz",  "mp4", "docx", "txt", "xlsx", "zip"};
  static constexpr std::array<std::string_view, 5> DOCUMENT_EXTENSIONS = {"pdf", "docx", "xlsx", "csv", "txt"};
  static constexpr std::array<std::string_view, 10> TABLES = {"orders",   "customers", "events", "sessions",
                                                              "payments", "shipments", "clicks", "inventory",
                                                              "refunds",  "page_views"};
  static constexpr std::array<std::string_view, 8> SERVICES = {"api-gateway", "checkout", "auth",   "search",
                                                               "billing",     "worker",   "ingest", "web"};
  static constexpr std::array<std::string_view, 6> REGIONS = {"us-east-1",    "us-west-2",  "eu-west-1",
                                                              "eu-central-1", "ap-south-1", "sa-east-1"};
  static constexpr std::array<std::string_view, 4> ACCOUNTS = {"182736455091", "530284719264", "904417263385",
                                                               "271849305512"};
  static constexpr std::array<std::string_view, 6> PROJECTS = {"quarvix",    "ledger",      "mobile-app",
                                                               "edge-proxy", "ml-pipeline", "docs-site"};
  static constexpr std::array<std::string_view, 5> DATABASES = {"orders-db", "users-db", "analytics", "billing-db",
                                                                "inventory-db"};

  std::mt19937_64 rng_;
  NameProfile profile_;
  std::vector<std::string> host_ids_ = make_host_ids(0);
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
inline std::vector<lumidex::Document> generated_documents(size_t count, const QuarvixFields& fields, uint64_t seed = 42,
                                                          NameProfile profile = NameProfile::RealWorld) {
  S3RecordGenerator generator(seed, profile);
  std::vector<lumidex::Document> documents;
  documents.reserve(count);
  for (size_t i = 0; i < count; ++i) documents.push_back(to_document(generator.next(), fields));
  return documents;
}

}  // namespace quarvix::bench
