/*
 * Reads S3's XML answers into plain structs. The readers parse the whole body with load, check the
 * name of the document element, and then pick children out by name with child_text, which tells an
 * absent element from an empty one. A malformed body or an unexpected document gives a Response
 * error, or nothing from parse_error_body. Optional dates that do not parse are dropped, while a
 * key or prefix with a broken escape fails its whole page. Nodes are only handles into the parsed
 * document, so each reader keeps that document alive until it has copied the text out.
 */
#include "app/s3client/s3_xml.h"

#include <fmt/core.h>

#include <pugixml.hpp>

#include "engine/common/hex.h"

namespace quarvix::s3client {

using lumidex::hex_value;
namespace {

// The encoding is fixed to UTF-8, so pugixml does not guess it from the bytes. load_buffer works
// on its own copy, so the document does not depend on the body afterwards.
S3Result<pugi::xml_document> load(std::string_view body) {
  pugi::xml_document doc;
  auto result = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    return std::unexpected(
        S3Error::response(fmt::format("malformed XML at byte {}: {}", result.offset, result.description())));
  }
  return doc;
}

// An absent child gives nothing, an empty element gives "". A null node has no children, so
// callers may pass the result of a failed lookup without checking it.
std::optional<std::string> child_text(const pugi::xml_node& node, const char* name) {
  auto child = node.child(name);
  if (!child) return std::nullopt;
  return std::string(child.text().get());
}

S3Result<pugi::xml_node> root(const pugi::xml_document& doc, const char* expected) {
  auto node = doc.document_element();
  if (std::string_view(node.name()) != expected) {
    return std::unexpected(S3Error::response(fmt::format("expected a {} document", expected)));
  }
  return node;
}

// Reads exactly count digits, so "2023" goes 2, 20, 202, 2023. A text that is too short fails
// before it is indexed; after a failure value may hold a partial number.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // Division truncates towards zero; subtracting 399 first makes it round down for negative years,
  // so -1 falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: for 14 November the month term is (153 * 8 + 2) / 5 = 245, and 245 + 14 -
  // 1 = 258.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2023-11-14 this is 5 * 146097 + 8658 - 719468 = 19675.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<DateTime> parse_timestamp(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test has to come before the separators are indexed; digits checks its own bounds.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes the table. A second of 60, as in a leap second,
  // is accepted and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit counts tenths of a second, so ".5" adds 500000000. After nine
    // digits the scale is 0: further digits are read but add nothing.
    uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::string_view zone = text.substr(pos);
  // The zone must be all that is left, so trailing bytes, a missing zone and other offsets are
  // refused here.
  if (zone != "Z" && zone != "z" && zone != "+00:00") return std::nullopt;
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return DateTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must lie inside the text: in "a%2" the escape starts at 1 and 1 + 2
      // reaches the size 3, so it is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      // Stepping over the digits keeps decoding to one pass: "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

S3Result<std::vector<BucketEntry>> parse_list_buckets(std::string_view body) {
  auto doc = load(body);
  if (!doc) return std::unexpected(doc.error());
  auto result = root(*doc, "ListAllMyBucketsResult");
  if (!result) return std::unexpected(result.error());
  std::vector<BucketEntry> buckets;
  // Without a Buckets element the loop has nothing to visit and the list is empty, which is not an
  // error.
  for (auto bucket : result->child("Buckets").children("Bucket")) {
    BucketEntry entry;
    entry.name = child_text(bucket, "Name");
    if (auto date = child_text(bucket, "CreationDate")) entry.creation_date = parse_timestamp(*date);
    buckets.push_back(std::move(entry));
  }
  return buckets;
}

S3Result<ListObjectsPage> parse_list_objects_v2(std::string_view body) {
  auto doc = load(body);
  if (!doc) return std::unexpected(doc.error());
  auto result = root(*doc, "ListBucketResult");
  if (!result) return std::unexpected(result.error());
  ListObjectsPage page;
  auto truncated = child_text(*result, "IsTruncated").value_or("false");
  page.is_truncated = truncated == "true";
  page.next_continuation_token = child_text(*result, "NextContinuationToken");
  // An absent EncodingType compares unequal to "url", so the keys are then taken as written.
  bool url_encoded = child_text(*result, "EncodingType") == "url";
  for (auto contents : result->children("Contents")) {
    ObjectEntry entry;
    entry.key = child_text(contents, "Key");
    if (entry.key && url_encoded) {
      entry.key = form_decode(*entry.key);
      // The page fails as a whole, because leaving out one key would make the listing look
      // complete. An entry with no Key element is kept with an empty optional.
      if (!entry.key) return std::unexpected(S3Error::response("a listed key has a broken URL encoding"));
    }
    if (auto date = child_text(contents, "LastModified")) entry.last_modified = parse_timestamp(*date);
    page.contents.push_back(std::move(entry));
  }
  for (auto common : result->children("CommonPrefixes")) {
    auto prefix = child_text(common, "Prefix");
    if (!prefix) continue;
    if (url_encoded) {
      prefix = form_decode(*prefix);
      if (!prefix) return std::unexpected(S3Error::response("a listed prefix has a broken URL encoding"));
    }
    page.common_prefixes.push_back(std::move(*prefix));
  }
  return page;
}

S3Result<InventoryConfigurationsPage> parse_inventory_configurations(std::string_view body) {
  auto doc = load(body);
  if (!doc) return std::unexpected(doc.error());
  // The service names the document ListInventoryConfigurationsResult; the
  // operation's name is taken as well.
  auto result = doc->document_element();
  std::string_view name = result.name();
  if (name != "ListInventoryConfigurationsResult" && name != "ListBucketInventoryConfigurationsResult") {
    return std::unexpected(S3Error::response("expected a ListInventoryConfigurationsResult document"));
  }
  InventoryConfigurationsPage page;
  page.is_truncated = child_text(result, "IsTruncated").value_or("false") == "true";
  page.next_continuation_token = child_text(result, "NextContinuationToken");
  for (auto node : result.children("InventoryConfiguration")) {
    InventoryConfiguration configuration;
    configuration.id = child_text(node, "Id").value_or("");
    configuration.enabled = child_text(node, "IsEnabled").value_or("false") == "true";
    // If either element is missing this is a null node, and the four destination fields below
    // become "".
    auto destination = node.child("Destination").child("S3BucketDestination");
    configuration.destination_bucket = child_text(destination, "Bucket").value_or("");
    configuration.destination_prefix = child_text(destination, "Prefix").value_or("");
    configuration.format = child_text(destination, "Format").value_or("");
    configuration.account_id = child_text(destination, "AccountId").value_or("");
    configuration.filter_prefix = child_text(node.child("Filter"), "Prefix").value_or("");
    configuration.included_object_versions = child_text(node, "IncludedObjectVersions").value_or("");
    for (auto field : node.child("OptionalFields").children("Field")) {
      configuration.optional_fields.emplace_back(field.text().get());
    }
    configuration.frequency = child_text(node.child("Schedule"), "Frequency").value_or("");
    page.configurations.push_back(std::move(configuration));
  }
  return page;
}

// The parser's error text is dropped: a body that is not XML and one with another document element
// both give nothing.
std::optional<ErrorBody> parse_error_body(std::string_view body) {
  auto doc = load(body);
  if (!doc) return std::nullopt;
  auto error = doc->document_element();
  if (std::string_view(error.name()) != "Error") return std::nullopt;
  return ErrorBody{child_text(error, "Code").value_or(""), child_text(error, "Message").value_or(""),
                   child_text(error, "Region").value_or("")};
}

}  // namespace quarvix::s3client
