// s3-standin: an S3 stand-in for benchmarks on loopback. It serves listings
// from memory and answers every request after a fixed delay, as S3 across a
// network does, so that a benchmark measures how a client overlaps its
// requests rather than how fast an emulator reads its disk.
//
//   s3-standin [--port 0] [--delay-ms 60] [--seed 42]
//              [--buckets 40 --keys 200000 [--skew]] [--bucket NAME=COUNT]...
//              [--keys-file FILE] [--slowdown-above N] [--lifetime-s S] [--dump]
//
//   --buckets N --keys K   K generated keys (bench/s3_records.h, plus a few
//                          percent with accented letters, other scripts and
//                          emoji) spread evenly over N buckets; with --skew one
//                          bucket holds 60%, three 8% each, the rest share the
//                          remainder
//   --bucket NAME=COUNT    a bucket of COUNT generated keys (repeatable)
//   --keys-file FILE       "bucket<TAB>key" lines instead of generated keys
//   --slowdown-above N     at most N requests of one bucket are served at a
//                          time; one more is answered 503 SlowDown
//   --lifetime-s S         exits after S seconds (a guard for scripts)
//   --dump                 prints every "bucket<TAB>key" in listing order and exits
//
// Prints "listening on 127.0.0.1:PORT" once it accepts connections. Serves
// ListBuckets, GetBucketLocation, HeadBucket, ListBucketInventoryConfigurations
// (none) and ListObjectsV2 (prefix,
// delimiter, start-after, continuation-token, max-keys up to 1000,
// encoding-type=url) path-style, with S3's XML; keys sorted by their UTF-8
// bytes; signatures are not checked. A thread per connection, HTTP/1.1
// keep-alive. GET /-/stats answers the counters as JSON (not an S3 call: no
// bucket name starts with "-"); they also go to standard error at exit.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/s3_records.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view S3_NAMESPACE = "http://s3.amazonaws.com/doc/2006-03-01/";
// The largest page list_objects_v2 returns. A larger max-keys is cut to it rather than refused,
// and a request without max-keys gets it as its default.
constexpr size_t MAX_KEYS = 1000;
// Checked before each further read while the end of a request head is still missing, so the buffer
// can pass it by up to one 16 KiB chunk before the connection is closed.
constexpr size_t MAX_HEAD_BYTES = 64 * 1024;

// Filled by main before any thread starts and only read afterwards, which is why connection
// threads share it by const reference without a lock.
struct Options {
  // 0 lets the kernel choose a free port; main reads the choice back with getsockname before
  // printing it.
  int port = 0;
  int delay_ms = 60;
  uint64_t seed = 42;
  int buckets = 0;
  uint64_t keys = 0;
  bool skew = false;
  // Name and key count per --bucket. They are numbered ahead of the --buckets ones, and the number
  // feeds the generator seeds.
  std::vector<std::pair<std::string, uint64_t>> explicit_buckets;
  // When not empty it replaces generation altogether: load_store then looks at neither buckets nor
  // explicit_buckets.
  std::string keys_file;
  int slowdown_above = 0;  // 0: never
  int lifetime_s = 0;      // 0: until a signal
  bool dump = false;
  std::string region = "us-east-1";
};

// ---------------------------------------------------------------------------
// The data: per bucket, its keys sorted by bytes, packed in one arena.

struct Object {
  // An offset rather than a pointer, so it would stay right if the arena's memory moved while it
  // is being filled.
  uint64_t offset = 0;  // of the key in the bucket's arena
  uint32_t length = 0;
  uint64_t size = 0;
  int64_t modified_ms = 0;
};

// Name, arena and objects are fixed once load_store returns; only in_flight changes while serving.
// Every string_view handed out by key() points into the arena, so changing the arena later would
// leave listings in progress with dangling views. The atomic member makes the type immovable,
// hence the unique_ptr in Store.
struct Bucket {
  std::string name;
  int64_t created_ms = 0;
  std::string arena;
  // The order is what listings rest on: prefix, start-after and common prefixes are all found by
  // binary search over it.
  std::vector<Object> objects;  // sorted by key bytes, no duplicates
  // Raised in answer and lowered in serve_connection once the reply has been sent, so it covers
  // the artificial delay too.
  std::atomic<int> in_flight{0};

  // Valid for i below objects.size(); the index is not checked.
  std::string_view key(size_t i) const { return std::string_view(arena).substr(objects[i].offset, objects[i].length); }
};

struct Store {
  std::vector<std::unique_ptr<Bucket>> buckets;  // sorted by name
  // Binary search, so it needs the sort at the end of load_store. Null when no bucket has the
  // name. It is const yet returns a mutable Bucket because the constness stops at the unique_ptr;
  // answer uses that to count requests in flight.
  Bucket* find(std::string_view name) const {
    auto it = std::lower_bound(buckets.begin(), buckets.end(), name,
                               [](const auto& bucket, std::string_view n) { return bucket->name < n; });
    return it != buckets.end() && (*it)->name == name ? it->get() : nullptr;
  }
};

struct PendingObject {
  std::string key;
  uint64_t size;
  int64_t modified_ms;
};

// Sorts by bytes (std::string compares as unsigned char), drops repeated keys
// and packs the rest into the bucket.
void fill_bucket(Bucket& bucket, std::vector<PendingObject>& pending) {
  // std::sort is not stable, so which of several equal keys survives is unspecified. That makes no
  // difference to either caller: generate_bucket passes distinct keys, and in a keys file equal
  // keys carry equal sizes and times, both being derived from the key.
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  pending.erase(
      std::unique(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
      pending.end());
  // Summed first so that the arena is allocated once at its final size instead of growing and
  // copying.
  size_t bytes = 0;
  for (const auto& p : pending) bytes += p.key.size();
  bucket.arena.reserve(bytes);
  bucket.objects.reserve(pending.size());
  for (const auto& p : pending) {
    // The arena's size before the append is the key's offset, so this must come before the line
    // that appends. Keys "a" and "bc" give offsets 0 and 1, lengths 1 and 2, and the arena "abc".
    bucket.objects.push_back({bucket.arena.size(), static_cast<uint32_t>(p.key.size()), p.size, p.modified_ms});
    bucket.arena += p.key;
  }
}

// Names as an account's buckets are named; beyond the list, numbered.
constexpr std::array<std::string_view, 40> BUCKET_NAMES = {
    "acme-media-prod",       "acme-logs",           "team-reports-eu",      "backup-2023",
    "acme-datalake-raw",     "acme-datalake-cur",   "ci-artifacts",         "cloudtrail-182736455091",
    "user-uploads-prod",     "finance-docs",        "db-backups-us",        "exports-analytics",
    "acme-web-static",       "acme-media-staging",  "ml-training-data",     "ml-model-registry",
    "elb-access-logs-prod",  "cdn-logs-eu-west-1",  "terraform-state-acme", "acme-mail-archive",
    "hr-documents",          "legal-contracts",     "acme-support-uploads", "backup-2022",
    "backup-2024",           "acme-datalake-tmp",   "athena-query-results", "acme-config-snapshots",
    "mobile-app-crashlogs",  "partner-dropbox",     "acme-video-masters",   "acme-thumbnails",
    "research-datasets",     "acme-dev-scratch",    "billing-exports-cur",  "glacier-restore-tmp",
    "security-audit-trails", "marketing-campaigns", "acme-sitemaps",        "acme-search-snapshots"};

// The list covers 0 to 39; number 40 becomes "acme-bucket-040". A --bucket that repeats one of
// these names is caught by the duplicate check in load_store.
std::string bucket_name(size_t i) {
  return i < BUCKET_NAMES.size() ? std::string(BUCKET_NAMES[i]) : fmt::format("acme-bucket-{:03}", i);
}

// Words that people name things with, in accented Latin, other scripts and
// emoji: a few percent of real keys hold some.
constexpr std::array<std::string_view, 28> NON_ASCII_WORDS = {
    "résumé",    "café",     "naïve",  "Ångström",     "Überweisung", "façade", "niño",
    "São Paulo", "Kraków",   "Zürich", "Łódź",         "документ",    "отчёт",  "фото",
    "報告書",    "写真",     "東京",   "서울",         "사진",        "αρχείο", "Ελλάδα",
    "مستند",     "דוח_שנתי", "ข้อมูล",   "crème brûlée", "smörgåsbord", "🎉",      "📷"};

// Builds one key from a record's date and type plus random words, in one of four layouts chosen
// with equal chance. Only the record is read, so the caller can still use its size and time
// afterwards.
std::string non_ascii_key(std::mt19937_64& rng, const quarvix::bench::S3Record& record) {
  // Yields 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  const std::time_t t = static_cast<std::time_t>(record.mod_time);
  std::tm date{};
  gmtime_r(&t, &date);
  const int year = date.tm_year + 1900, month = date.tm_mon + 1;
  const auto word = [&] { return NON_ASCII_WORDS[pick(NON_ASCII_WORDS.size())]; };
  switch (pick(4)) {
    case 0: return fmt::format("documents/{:04}/{:02}/{} {}.pdf", year, month, word(), word());
    case 1:
      return fmt::format("users/{}/photos/{:04}/{}_{:04}.jpg", 100'000 + pick(900'000), year, word(), pick(10'000));
    case 2: return fmt::format("shared/{}/{}-{:04}-{:02}.xlsx", word(), word(), year, month);
    default:
      // Keeps the first path segment of the generated name, or the whole name if it has no slash,
      // since find then returns npos and substr takes everything. A "folder" record has no usable
      // file extension, so it gets "txt".
      return fmt::format("{}/{:04}/{}.{}", record.name.substr(0, record.name.find('/')), year, word(),
                         record.type == "folder" ? "txt" : record.type);
  }
}

// `count` distinct generated keys for the bucket numbered `index`.
void generate_bucket(Bucket& bucket, uint64_t seed, size_t index, uint64_t count) {
  // Both random sources are seeded from the run's seed and the bucket's number, so buckets differ
  // from one another while the same seed gives rng the same sequence again. With seed 42, bucket 0
  // gets 42000126 and bucket 1 gets 42000127 here.
  quarvix::bench::S3RecordGenerator generator(seed * 1'000'003 + index);
  std::mt19937_64 rng(seed ^ (index * 0x9e3779b97f4a7c15ULL));
  std::vector<PendingObject> pending;
  pending.reserve(count);
  // Seconds since the epoch, then milliseconds. Each bucket number adds 3'600'000 s, that is 1000
  // hours, so creation dates are distinct and do not depend on when the program runs.
  bucket.created_ms = (1'500'000'000LL + static_cast<int64_t>(index) * 3'600'000) * 1000;
  // The inner loop fills up to count, the rest of the body removes repeats, and the outer loop
  // goes round again for the shortfall: with count 100 and 3 repeats, 97 are left and 3 more are
  // drawn. It ends only if the generator can supply count distinct keys. A count of 0 skips it and
  // leaves the bucket empty.
  while (pending.size() < count) {
    while (pending.size() < count) {
      auto record = generator.next();
      std::string key =
          std::uniform_int_distribution<int>(0, 99)(rng) < 3 ? non_ascii_key(rng, record) : std::move(record.name);
      pending.push_back({std::move(key), record.size, static_cast<int64_t>(record.mod_time * 1000.0)});
    }
    // Repeated keys are dropped and made up for.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // std::unique only removes neighbours, which is why the sort has to precede it.
    pending.erase(
        std::unique(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.key == b.key; }),
        pending.end());
  }
  fill_bucket(bucket, pending);
}

// The key counts of `buckets` buckets holding `keys` together.
std::vector<uint64_t> bucket_sizes(int buckets, uint64_t keys, bool skew) {
  // Skew needs at least five buckets: four take fixed shares and at least one must be left for the
  // remainder. With fewer, the split is even.
  std::vector<uint64_t> sizes(static_cast<size_t>(buckets), 0);
  uint64_t left = keys;
  size_t first_even = 0;
  // Skew needs at least five buckets: four take fixed shares and at least one must be left for the
  // remainder. With fewer, the split is even.
  if (skew && buckets > 4) {
    sizes[0] = keys * 60 / 100;
    for (size_t i = 1; i < 4; ++i) sizes[i] = keys * 8 / 100;
    // Subtracting the shares already rounded down, rather than taking 16 percent, passes the
    // rounding loss on to the remaining buckets, so the sizes add up to keys exactly.
    left = keys - sizes[0] - 3 * sizes[1];
    first_even = 4;
  }
  const uint64_t rest = static_cast<uint64_t>(buckets) - first_even;
  for (size_t i = first_even; i < sizes.size(); ++i) {
    // The first left % rest buckets take one key more. 10 keys over 4 buckets give 3, 3, 2, 2.
    // 200000 keys over 40 skewed buckets give 120000, three times 16000, and 32000 over the last
    // 36: 32 buckets of 889 and 4 of 888.
    sizes[i] = left / rest + (i - first_even < left % rest ? 1 : 0);
  }
  return sizes;
}

// Scrambles a 64-bit number. Each step (an addition, a shift-and-xor, a multiplication by an odd
// constant) can be undone, so different inputs give different outputs; request_id relies on that
// to turn a plain counter into distinct ids.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Folds the bytes in one at a time, so their order matters, then mixes the result. It depends on
// nothing but the text: a key gets the same size, time and ETag on each run and in whichever
// bucket it appears.
uint64_t hash_bytes(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return mix(h);
}

// Builds all buckets before the server starts, either from a file or by generation, then sorts
// them by name. None, with a message already printed, when the file can't be opened or a name
// occurs twice. With no bucket options at all the store is empty, which is valid.
std::optional<Store> load_store(const Options& options) {
  Store store;
  if (!options.keys_file.empty()) {
    std::ifstream in(options.keys_file);
    if (!in) {
      std::fprintf(stderr, "s3-standin: cannot read %s\n", options.keys_file.c_str());
      return std::nullopt;
    }
    // Lines of one bucket need not be adjacent in the file. The map also yields names in order, so
    // the creation dates below follow name order and not file order.
    std::map<std::string, std::vector<PendingObject>> by_bucket;
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      // Lines without a tab, with no bucket name or with an empty key are skipped silently. The
      // npos test has to come first, as npos + 1 wraps to 0. Only the first tab separates, so a
      // key may itself contain tabs.
      if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
      std::string key = line.substr(tab + 1);
      // Taken before the key is moved from. The file holds no size or date, so both come from the
      // hash: a size below 16 MiB and a time within 100'000'000 s after the base.
      const uint64_t h = hash_bytes(key);
      by_bucket[line.substr(0, tab)].push_back(
          {std::move(key), h % (1u << 24), (1'600'000'000LL + static_cast<int64_t>(h % 100'000'000)) * 1000});
    }
    size_t index = 0;
    for (auto& [name, pending] : by_bucket) {
      auto bucket = std::make_unique<Bucket>();
      bucket->name = name;
      bucket->created_ms = (1'500'000'000LL + static_cast<int64_t>(index++) * 3'600'000) * 1000;
      fill_bucket(*bucket, pending);
      store.buckets.push_back(std::move(bucket));
    }
  } else {
    // Explicit buckets come first and the position in this combined list seeds the generator.
    // Adding one --bucket therefore shifts the generated ones by one and changes their keys, even
    // with the same seed.
    std::vector<std::pair<std::string, uint64_t>> wanted = options.explicit_buckets;
    if (options.buckets > 0) {
      const auto sizes = bucket_sizes(options.buckets, options.keys, options.skew);
      for (size_t i = 0; i < sizes.size(); ++i) wanted.emplace_back(bucket_name(i), sizes[i]);
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
      auto bucket = std::make_unique<Bucket>();
      bucket->name = wanted[i].first;
      generate_bucket(*bucket, options.seed, i, wanted[i].second);
      store.buckets.push_back(std::move(bucket));
    }
  }
  // Store::find searches by this order, list_buckets answers in it, and the check below depends on
  // equal names being neighbours.
  std::sort(store.buckets.begin(), store.buckets.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  // Starts at 1 to compare each bucket with the one before it, so an empty store or a single
  // bucket passes.
  for (size_t i = 1; i < store.buckets.size(); ++i) {
    if (store.buckets[i]->name == store.buckets[i - 1]->name) {
      std::fprintf(stderr, "s3-standin: bucket %s is given twice\n", store.buckets[i]->name.c_str());
      return std::nullopt;
    }
  }
  return store;
}

// ---------------------------------------------------------------------------
// Text as S3 writes it.

std::string xml_escape(std::string_view text) {
  // Escapes for both element text and attribute values. A carriage return is written as a
  // character reference because an XML parser turns a raw one into a line feed, and the client
  // would then see a different key.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as a character reference because an XML parser turns a raw carriage return into a
      // line feed, and the client would then see a different key.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// encoding-type=url as S3 answers it: form encoding, a space is "+", and
// every byte outside letters, digits and ".-_*" is %XX.
std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  // Unsigned because a byte from 0x80 up would otherwise be negative as a char, which isalnum does
  // not accept and which would index HEX out of range. "é" is the bytes C3 A9 and becomes
  // "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The value 0 to 15, or -1 for anything that is not a hex digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a request's path or query part; `plus_is_space` for
// query values. None when a %XX is broken.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two more characters must follow the percent sign: "%4" has size 2, and 0 + 2 >= 2 rejects
      // it, while "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // The decoded byte is not looked at again, so "%2B" stays a plus sign even where a literal
      // "+" means a space.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Milliseconds since the epoch as UTC: 1'500'000'000'123 becomes "2017-07-14T02:40:00.123Z".
std::string iso_time(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  // The _r form writes into the local t. Plain gmtime uses one shared buffer, which connection
  // threads formatting listings at the same time would overwrite for each other.
  gmtime_r(&seconds, &t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, ms % 1000);
}

// A character's position is its 6-bit value. It must stay a null-terminated array, because
// base64_decode searches it with strchr.
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Older bits are pushed out at the top of the unsigned buffer, which is harmless: at most 4
    // unwritten bits are left over from the previous byte, so only the lowest 12 matter.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += BASE64[(buffer >> bits) & 63];
    }
  }
  // The 2 or 4 leftover bits are filled up with zeros on the right, then "=" pads to a multiple of
  // four. "ab" has 16 bits: two characters take 12, the last 4 make a third, giving "YWI=".
  if (bits > 0) out += BASE64[(buffer << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const char* at = std::strchr(BASE64, text[i]);
    // strchr also finds the terminating null of the table, so a zero byte in the text needs its
    // own test or it would count as value 64.
    if (at == nullptr || text[i] == '\0') return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(at - BASE64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // After the first "=" nothing but "=" may follow.
  for (; i < text.size(); ++i) {
    if (text[i] != '=') return std::nullopt;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  return out;
}

// A continuation token: opaque to clients (base64 with "+/=", as S3's are),
// it names the last key or common prefix the previous page ended with.
constexpr std::string_view TOKEN_MAGIC = "qs1";

// The plain form is the magic, one letter for the kind, then the raw key or prefix: ending on key
// "a.txt" gives "qs1Ka.txt" before encoding. Bucket, prefix and delimiter are not in it, so the
// client has to send those again with each page.
std::string make_token(std::string_view last, bool is_prefix) {
  return base64_encode(std::string(TOKEN_MAGIC) + (is_prefix ? 'P' : 'K') + std::string(last));
}

// The decoded position. is_prefix decides how the next page resumes: after a key it goes on with
// the following key, after a common prefix it must skip every key under that prefix.
struct TokenPosition {
  std::string last;
  bool is_prefix = false;
};

std::optional<TokenPosition> read_token(std::string_view token) {
  auto bytes = base64_decode(token);
  // The size test guarantees that the kind letter exists before it is read. What follows it may be
  // empty.
  if (!bytes || bytes->size() < TOKEN_MAGIC.size() + 1 || !bytes->starts_with(TOKEN_MAGIC)) return std::nullopt;
  const char kind = (*bytes)[TOKEN_MAGIC.size()];
  if (kind != 'P' && kind != 'K') return std::nullopt;
  return TokenPosition{bytes->substr(TOKEN_MAGIC.size() + 1), kind == 'P'};
}

// ---------------------------------------------------------------------------
// Requests and answers.

struct Stats {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> list_pages{0};
  // Counts keys returned as Contents; common prefixes are not included.
  std::atomic<uint64_t> keys_listed{0};
  std::atomic<uint64_t> slowdowns{0};
  // Requests read but not yet fully answered, those waiting out the delay included. It serves to
  // compute max_in_flight and is not reported itself.
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

  std::string json() const {
    return fmt::format(
        "{{\"connections\":{},\"requests\":{},\"list_pages\":{},\"keys_listed\":{},\"slowdowns\":{},\"max_in_flight\":{"
        "}}}",
        connections.load(), requests.load(), list_pages.load(), keys_listed.load(), slowdowns.load(),
        max_in_flight.load());
  }
};

struct Request {
  std::string method;
  std::string path;                                        // decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded

  // The first parameter of that name, or null if there is none. A bare "?location" yields a
  // pointer to an empty string, so callers can test for presence alone. The pointer stays valid as
  // long as the request does.
  const std::string* param(std::string_view name) const {
    for (const auto& [key, value] : query) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;
};

std::string request_id() {
  // One counter for all threads; the atomic increment gives each call its own number.
  static std::atomic<uint64_t> counter{1};
  return fmt::format("{:016X}", mix(counter.fetch_add(1)));
}

// Builds S3's error document. The message and bucket name are escaped, but code goes in as it is,
// so callers must pass a plain identifier.
Response error(int status, std::string_view code, std::string_view message, std::string_view bucket = {}) {
  Response response;
  response.status = status;
  response.body = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                              "\n<Error><Code>{}</Code><Message>{}</Message>",
                              code, xml_escape(message));
  if (!bucket.empty()) response.body += fmt::format("<BucketName>{}</BucketName>", xml_escape(bucket));
  response.body +=
      fmt::format("<RequestId>{}</RequestId><HostId>{}</HostId></Error>", request_id(), base64_encode(request_id()));
  return response;
}

Response list_buckets(const Store& store) {
  Response response;
  std::string& body = response.body;
  body = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     "\n<ListAllMyBucketsResult xmlns=\"{}\"><Owner><ID>{:016x}{:016x}</ID><DisplayName>standin</"
                     "DisplayName></Owner><Buckets>",
                     S3_NAMESPACE, mix(1), mix(2));
  for (const auto& bucket : store.buckets) {
    body += fmt::format("<Bucket><Name>{}</Name><CreationDate>{}</CreationDate></Bucket>", xml_escape(bucket->name),
                        iso_time(bucket->created_ms));
  }
  body += "</Buckets></ListAllMyBucketsResult>";
  return response;
}

Response bucket_location(const Options& options) {
  Response response;
  response.body = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                              "\n<LocationConstraint xmlns=\"{}\">{}</LocationConstraint>",
                              S3_NAMESPACE, options.region == "us-east-1" ? "" : options.region);
  return response;
}

// Works in three steps: validate the parameters, find the first index of the page by binary
// search, then walk forward collecting keys and common prefixes until the page is full or the
// prefix ends. The body is written last, because NextContinuationToken precedes the entries but
// depends on where the walk stopped. It only reads the bucket, so any number of threads may list
// it at once.
Response list_objects_v2(const Bucket& bucket, const Request& request, Stats& stats) {
  auto text = [&](std::string_view name) {
    const std::string* value = request.param(name);
    return value ? *value : std::string();
  };
  const std::string prefix = text("prefix"), delimiter = text("delimiter"), start_after = text("start-after");
  const std::string* token_text = request.param("continuation-token");
  const std::string* encoding = request.param("encoding-type");
  if (encoding && *encoding != "url") {
    return error(400, "InvalidArgument", "Invalid Encoding Method specified in Request");
  }
  const bool url = encoding != nullptr;
  size_t max_keys = MAX_KEYS;
  if (const std::string* given = request.param("max-keys")) {
    // Text such as "10x" fails on the end pointer, "-1" on the sign, and a number too big for 64
    // bits on ec. "5000" is accepted and served as 1000.
    int64_t value = -1;
    const auto [end, ec] = std::from_chars(given->data(), given->data() + given->size(), value);
    // Text such as "10x" fails on the end pointer, "-1" on the sign, and a number too big for 64
    // bits on ec. "5000" is accepted and served as 1000.
    if (ec != std::errc() || end != given->data() + given->size() || value < 0) {
      return error(400, "InvalidArgument", "Provided max-keys not an integer or within integer range");
    }
    max_keys = std::min<size_t>(static_cast<size_t>(value), MAX_KEYS);
  }
  std::optional<TokenPosition> token;
  if (token_text) {
    // parse_target has already undone the percent-encoding. A client that sends the token's "+"
    // unencoded has it read as a space, which base64_decode refuses, and so gets this 400.
    token = read_token(*token_text);
    if (!token) return error(400, "InvalidArgument", "The continuation token provided is incorrect");
  }

  const auto& objects = bucket.objects;
  const size_t n = objects.size();
  auto key_less = [&](size_t i, std::string_view v) { return bucket.key(i) < v; };
  // Index of the first key not less than v, or n if there is none. The search runs over indexes
  // because the keys exist only as slices of the arena.
  auto lower = [&](std::string_view v) {
    return *std::ranges::partition_point(std::views::iota(size_t{0}, n), [&](size_t i) { return key_less(i, v); });
  };
  // Index of the first key greater than v: used to resume strictly after a key already returned.
  auto upper = [&](std::string_view v) {
    return *std::ranges::partition_point(std::views::iota(size_t{0}, n), [&](size_t i) { return bucket.key(i) <= v; });
  };
  // The keys starting with `head` from `from` on are contiguous: the first past them.
  auto past_head = [&](size_t from, std::string_view head) {
    return *std::ranges::partition_point(std::views::iota(from, n),
                                         [&](size_t i) { return bucket.key(i).starts_with(head); });
  };

  // Keys that share a prefix stand together in byte order, and the first of them is the first key
  // not less than the prefix.
  size_t i = n == 0 ? 0 : lower(prefix);
  if (n > 0) {
    // A continuation token takes precedence over start-after, as it marks a later position in the
    // same listing.
    const std::string_view after = token ? std::string_view(token->last) : std::string_view(start_after);
    // The maximum keeps the walk inside the prefix: with prefix "b/" and start-after "a", the
    // start stays at the first "b/" key.
    if (!after.empty()) i = std::max(i, upper(after));
    // Moving past the text "a/" alone would land on "a/1" and return the same common prefix again,
    // so the remaining keys under it are skipped as well.
    if (token && token->is_prefix) i = past_head(i, token->last);
  }

  std::vector<size_t> contents;
  std::vector<std::string_view> prefixes;
  std::string_view last;
  bool last_is_prefix = false;
  // Keys and common prefixes share the limit. Take keys "a/1", "a/2", "b", delimiter "/" and
  // max-keys 1: index 0 yields the prefix "a/", i jumps to 2 and the page is full. The token holds
  // "a/" as a prefix, so the next page starts at index 2 with "b".
  while (i < n && contents.size() + prefixes.size() < max_keys) {
    const std::string_view key = bucket.key(i);
    if (!key.starts_with(prefix)) break;
    if (!delimiter.empty()) {
      // The search begins after the requested prefix, so delimiters within it do not count: prefix
      // "a/" and key "a/b/c" give the common prefix "a/b/".
      const size_t at = key.find(delimiter, prefix.size());
      if (at != std::string_view::npos) {
        const std::string_view head = key.substr(0, at + delimiter.size());
        prefixes.push_back(head);
        last = head;
        last_is_prefix = true;
        // Jumping over the group by binary search makes a prefix over a million keys cost about 20
        // comparisons, and it also ensures that each common prefix is listed once.
        i = past_head(i, head);
        continue;
      }
    }
    contents.push_back(i);
    last = key;
    last_is_prefix = false;
    ++i;
  }
  // i is the first entry not returned, so the page is truncated exactly when that entry still
  // belongs to the prefix. With max-keys 0 nothing was returned that a token could name, so the
  // answer is empty and not truncated.
  const bool truncated = max_keys > 0 && i < n && bucket.key(i).starts_with(prefix);

  // URL-encoded text contains none of the characters XML reserves, so one of the two encodings is
  // enough. The bucket name and the echoed token are XML-escaped whatever encoding-type says.
  auto out = [&](std::string_view value) { return url ? url_encode(value) : xml_escape(value); };
  Response response;
  std::string& body = response.body;
  body.reserve(256 + contents.size() * 260);
  body += fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      "\n<ListBucketResult xmlns=\"{}\"><Name>{}</Name><Prefix>{}</Prefix>",
                      S3_NAMESPACE, xml_escape(bucket.name), out(prefix));
  if (!start_after.empty()) body += fmt::format("<StartAfter>{}</StartAfter>", out(start_after));
  if (token_text) body += fmt::format("<ContinuationToken>{}</ContinuationToken>", xml_escape(*token_text));
  if (truncated) {
    // last is the entry the walk took most recently, a key or a common prefix. Base64 text needs
    // no XML escaping.
    body += fmt::format("<NextContinuationToken>{}</NextContinuationToken>", make_token(last, last_is_prefix));
  }
  // KeyCount includes the common prefixes, as they take up places on the page. MaxKeys is the
  // limit after the cut to 1000, not the number the client sent.
  body += fmt::format("<KeyCount>{}</KeyCount><MaxKeys>{}</MaxKeys>", contents.size() + prefixes.size(), max_keys);
  if (!delimiter.empty()) body += fmt::format("<Delimiter>{}</Delimiter>", out(delimiter));
  if (url) body += "<EncodingType>url</EncodingType>";
  body += fmt::format("<IsTruncated>{}</IsTruncated>", truncated ? "true" : "false");
  for (size_t index : contents) {
    const Object& object = objects[index];
    const std::string_view key = bucket.key(index);
    // The ETag is made from the key's hash and not from any content, so it stays the same between
    // listings and runs.
    const uint64_t h = hash_bytes(key);
    body += fmt::format(
        "<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>&quot;{:016x}{:016x}&quot;</ETag><Size>{}</"
        "Size><StorageClass>STANDARD</StorageClass></Contents>",
        out(key), iso_time(object.modified_ms), h, mix(h), object.size);
  }
  // Common prefixes follow after all keys, so the two kinds are each in order but not interleaved.
  for (std::string_view head : prefixes)
    body += fmt::format("<CommonPrefixes><Prefix>{}</Prefix></CommonPrefixes>", out(head));
  body += "</ListBucketResult>";
  // Reached only by pages that were served; the 400 answers above return earlier and are not
  // counted.
  stats.list_pages.fetch_add(1);
  stats.keys_listed.fetch_add(contents.size());
  return response;
}

// Splits "/a/b?x=1&y" into its decoded path and query; none when broken.
std::optional<Request> parse_target(std::string method, std::string_view target) {
  Request request;
  request.method = std::move(method);
  const size_t question = target.find('?');
  // The target is split at "?", "&" and "=" before anything is decoded, so an encoded "%26" or
  // "%3D" inside a value does not split it. A "+" in the path is left as it is.
  auto path = percent_decode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  request.path = std::move(*path);
  if (question != std::string_view::npos) {
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
      const size_t amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      // Taking npos as "no more parts" ends the loop after the last one. Empty parts, as in
      // "a=1&&b=2", are skipped.
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      auto key = percent_decode(part.substr(0, eq), true);
      // "y" and "y=" both give an empty value; only the first "=" separates, so "a=b=c" has the
      // value "b=c".
      auto value =
          eq == std::string_view::npos ? std::optional<std::string>("") : percent_decode(part.substr(eq + 1), true);
      if (!key || !value) return std::nullopt;
      request.query.emplace_back(std::move(*key), std::move(*value));
    }
  }
  return request;
}

// Answers one request; `bucket_slot` is set to the bucket whose in-flight
// count the request holds until its answer is sent.
Response answer(const Request& request, const Store& store, const Options& options, Stats& stats,
                Bucket*& bucket_slot) {
  // Handled before any bucket lookup, so it holds no bucket's slot. It still goes through the
  // common delay and counts as a request in its own output.
  if (request.path == "/-/stats") {
    Response response;
    response.body = stats.json();
    response.headers.push_back("Content-Type: application/json");
    return response;
  }
  if (request.path == "/") {
    if (request.method != "GET") return error(405, "MethodNotAllowed", "The specified method is not allowed.");
    return list_buckets(store);
  }
  std::string_view path = std::string_view(request.path).substr(1);
  const size_t slash = path.find('/');
  const std::string_view name = path.substr(0, slash);
  // "/name/" with nothing after the slash still means the bucket: the path "name/" has its slash
  // at 4, and 4 + 1 is not below 5.
  const bool object_path = slash != std::string_view::npos && slash + 1 < path.size();
  Bucket* bucket = store.find(name);
  if (bucket == nullptr) return error(404, "NoSuchBucket", "The specified bucket does not exist", name);

  // Adding and comparing in one atomic step gives each request its own number, so two simultaneous
  // arrivals cannot both take the last place.
  const int now = bucket->in_flight.fetch_add(1) + 1;
  // Set straight after the increment, so every return below, the 503 included, leaves
  // serve_connection a bucket to decrement. Without it the count would stay raised for good.
  bucket_slot = bucket;
  // With a limit of 2, a third overlapping request sees 3 and is refused. The refused request
  // keeps its own count until its delayed answer has gone out.
  if (options.slowdown_above > 0 && now > options.slowdown_above) {
    stats.slowdowns.fetch_add(1);
    return error(503, "SlowDown", "Please reduce your request rate.");
  }
  Response response;
  if (object_path) {
    response = error(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
  } else if (request.method == "HEAD") {
    response = Response{};
  } else if (request.method != "GET") {
    response = error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
  } else if (request.param("location")) {
    response = bucket_location(options);
  } else if (request.param("inventory")) {
    // No bucket here has inventory reports: S3's answer for such a bucket.
    response.body = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                "\n<ListInventoryConfigurationsResult xmlns=\"{}\"><IsTruncated>false</"
                                "IsTruncated></ListInventoryConfigurationsResult>",
                                S3_NAMESPACE);
  } else if (const std::string* list_type = request.param("list-type"); list_type && *list_type == "2") {
    response = list_objects_v2(*bucket, request, stats);
  } else {
    response = error(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
  }
  // Added to whatever the branches above produced, errors included. The 404 and 503 answers have
  // already returned without it.
  response.headers.push_back("x-amz-bucket-region: " + options.region);
  return response;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Slow Down";
    default: return "Error";
  }
}

// send may accept only part of the bytes, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a SIGPIPE.
// False means the connection can't be used any more.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Header names, and the Connection values compared here, are case-insensitive in HTTP.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The body of one connection's thread. It owns fd and closes it on each way out. Per request it
// reads the head, drops the body, lets answer build the response, waits until the delay has
// passed, sends, and only then gives back the in-flight counts. Requests on one connection are
// thus handled strictly one after another; overlap comes from several connections.
void serve_connection(int fd, const Store& store, const Options& options, Stats& stats) {
  stats.connections.fetch_add(1);
  // Lives across requests: bytes that arrive beyond the current request are the beginning of the
  // next one and must be kept.
  std::string buffer;
  char chunk[16 * 1024];
  for (;;) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Tested before each read, so the buffer can pass the limit by up to one chunk. The
      // connection is then closed without an answer.
      if (buffer.size() > MAX_HEAD_BYTES) {
        close(fd);
        return;
      }
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(got));
    }
    // The delay runs from here, so the time spent building the answer is part of it and not added
    // to it.
    const auto arrived = Clock::now();
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    // Request line, then the headers that matter here.
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    // The target lies between the first and the last space. With fewer than two spaces sp2 is not
    // greater than sp1, and the request is answered 400 below.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    uint64_t content_length = 0;
    // HTTP/1.1 keeps connections open unless told otherwise, older versions close them; a
    // Connection header below overrides either default.
    bool keep_alive = sp2 != std::string::npos && line.substr(sp2 + 1) == "HTTP/1.1";
    // at points to the line break before a header, so the header begins at at + 2. A head with
    // only a request line has no line break, and the loop does not run.
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string_view header =
          std::string_view(head).substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      at = next;
      const size_t colon = header.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name = lower_ascii(header.substr(0, colon));
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") {
        std::from_chars(value.data(), value.data() + value.size(), content_length);
      } else if (name == "connection") {
        const std::string v = lower_ascii(value);
        if (v == "close") keep_alive = false;
        if (v == "keep-alive") keep_alive = true;
      }
    }
    // A body (none is expected) is read and dropped.
    while (buffer.size() < content_length) {
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(got));
    }
    // Removes the body only, leaving anything that follows it for the next round.
    buffer.erase(0, content_length);

    stats.requests.fetch_add(1);
    const int in_flight = stats.in_flight.fetch_add(1) + 1;
    // Raises the maximum without a lock. When another thread changes it first, the exchange fails
    // and loads the new value into seen: with 5 in flight and seen 3, a competing 6 makes the
    // condition false and the loop ends.
    for (int seen = stats.max_in_flight.load();
         in_flight > seen && !stats.max_in_flight.compare_exchange_weak(seen, in_flight);) {
    }
    // Stays null for requests that reach no bucket, which is how the release below knows whether
    // there is a count to give back.
    Bucket* bucket = nullptr;
    std::optional<Request> request;
    if (sp1 != std::string::npos && sp2 > sp1)
      request = parse_target(line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1));
    Response response = request ? answer(*request, store, options, stats, bucket)
                                : error(400, "InvalidURI", "Couldn't parse the specified URI.");
    // Both in-flight counts are held while this sleeps, so the slowdown limit and max_in_flight
    // measure how far clients overlap their requests. If the time has already passed, it returns
    // at once.
    std::this_thread::sleep_until(arrived + std::chrono::milliseconds(options.delay_ms));

    // A HEAD answer must have no body, even for an error. Sending one would make a keep-alive
    // client read it as the start of the next response.
    const bool head_only = request && request->method == "HEAD";
    std::string bytes = fmt::format("HTTP/1.1 {} {}\r\nx-amz-request-id: {}\r\nServer: AmazonS3\r\n", response.status,
                                    reason(response.status), request_id());
    bool typed = false;
    for (const auto& header : response.headers) {
      bytes += header;
      bytes += "\r\n";
      typed = typed || header.starts_with("Content-Type:");
    }
    if (!typed && !response.body.empty()) bytes += "Content-Type: application/xml\r\n";
    // On a connection that stays open, this length is how the client finds the end of the body.
    bytes += fmt::format("Content-Length: {}\r\n", response.body.size());
    if (!keep_alive) bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (!head_only) bytes += response.body;
    const bool sent = send_all(fd, bytes);
    // Done whether or not sending worked, and before the return below, so a client that
    // disconnects does not leave a place occupied.
    if (bucket != nullptr) bucket->in_flight.fetch_sub(1);
    stats.in_flight.fetch_sub(1);
    if (!sent || !keep_alive) {
      close(fd);
      return;
    }
  }
}

// The signal handler does nothing but set this; the accept loop in main looks at it on each round.
std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

// Returns 2, so main can return it directly; a failed load or listen exits with 1 instead.
int usage() {
  std::fputs(
      "usage: s3-standin [--port P] [--delay-ms MS] [--seed S] [--buckets N --keys K [--skew]]\n"
      "                  [--bucket NAME=COUNT]... [--keys-file FILE] [--slowdown-above N]\n"
      "                  [--lifetime-s S] [--region R] [--dump]\n",
      stderr);
  return 2;
}

// Accepts only text that is a number from start to end: empty text, trailing characters, values
// out of range for T and, for unsigned T, a minus sign all give false.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Takes both "--name=value" and "--name value". The first "=" splits, so "--bucket=logs=5"
    // leaves the value "logs=5" for the --bucket branch. Apart from --skew and --dump, an option
    // without "=" consumes the next argument, and its absence is a usage error.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg != "--skew" && arg != "--dump") {
      if (i + 1 >= argc) return usage();
      value = argv[++i];
    }
    bool ok = true;
    if (arg == "--port") {
      ok = parse_number(value, options.port);
    } else if (arg == "--delay-ms") {
      ok = parse_number(value, options.delay_ms);
    } else if (arg == "--seed") {
      ok = parse_number(value, options.seed);
    } else if (arg == "--buckets") {
      ok = parse_number(value, options.buckets) && options.buckets > 0;
    } else if (arg == "--keys") {
      ok = parse_number(value, options.keys);
    } else if (arg == "--skew") {
      options.skew = true;
    } else if (arg == "--bucket") {
      // Splits at the last "=", as the count is what comes after it; an empty name is refused.
      const size_t eq = value.rfind('=');
      uint64_t count = 0;
      ok = eq != std::string::npos && eq > 0 && parse_number(std::string_view(value).substr(eq + 1), count);
      if (ok) options.explicit_buckets.emplace_back(value.substr(0, eq), count);
    } else if (arg == "--keys-file") {
      options.keys_file = value;
    } else if (arg == "--slowdown-above") {
      ok = parse_number(value, options.slowdown_above);
    } else if (arg == "--lifetime-s") {
      ok = parse_number(value, options.lifetime_s);
    } else if (arg == "--region") {
      options.region = value;
    } else if (arg == "--dump") {
      options.dump = true;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }

  const auto loading = Clock::now();
  auto store = load_store(options);
  if (!store) return 1;
  uint64_t total = 0, non_ascii = 0;
  for (const auto& bucket : store->buckets) {
    total += bucket->objects.size();
    for (size_t i = 0; i < bucket->objects.size(); ++i) {
      const std::string_view key = bucket->key(i);
      // In UTF-8 each byte of a non-ASCII character is 0x80 or above, so one such byte is enough.
      // The bool adds 0 or 1.
      non_ascii += std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
  }
  // Ends before any socket is opened. The lines have the form --keys-file reads, though sizes and
  // times would then come from the key hashes; a bucket without keys prints nothing.
  if (options.dump) {
    for (const auto& bucket : store->buckets) {
      for (size_t i = 0; i < bucket->objects.size(); ++i) fmt::print("{}\t{}\n", bucket->name, bucket->key(i));
    }
    return 0;
  }
  std::fprintf(stderr, "s3-standin: %zu buckets, %llu keys (%llu non-ASCII) ready in %.1f s\n", store->buckets.size(),
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(non_ascii),
               std::chrono::duration<double>(Clock::now() - loading).count());

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets a restarted server bind a fixed port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1024) != 0) {
    std::fprintf(stderr, "s3-standin: cannot listen on 127.0.0.1:%d: %s\n", options.port, std::strerror(errno));
    return 1;
  }
  socklen_t size = sizeof address;
  // Replaces the requested port with the bound one, which matters for port 0.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  // Printed after listen has succeeded, so a script that waits for this line can connect at once.
  // The flush is needed because stdout is buffered when it goes to a pipe or file.
  std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
  // stdout is buffered when it goes to a pipe or file, so without the flush a script waiting for
  // the line would not see it.
  std::fflush(stdout);

  Stats stats;
  const auto started = Clock::now();
  while (!stopping) {
    if (options.lifetime_s > 0 && Clock::now() - started > std::chrono::seconds(options.lifetime_s)) break;
    pollfd p{listener, POLLIN, 0};
    // The 100 ms timeout bounds how long a signal or an expired lifetime goes unnoticed on an idle
    // server. An interrupted poll returns -1 and likewise leads back to the loop's checks.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without this, small segments may be held back until earlier ones are acknowledged, which
    // would add to the configured delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Connections live as long as their clients keep them; the process's
    // exit ends whatever is left.
    std::thread(serve_connection, fd, std::cref(*store), std::cref(options), std::ref(stats)).detach();
  }
  std::fprintf(stderr, "s3-standin: %s\n", stats.json().c_str());
  std::fflush(stderr);
  // Connection threads may still be reading: leave without destroying what
  // they use.
  _exit(0);
}
