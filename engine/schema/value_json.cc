/*
 * Renders a Value as compact JSON appended to the caller's string, and formats timestamps as UTC
 * dates. write_value_json picks the form by tag: texts, facets, pre-tokenized texts and objects go
 * through nlohmann's writer, which escapes them, while numbers, dates and byte arrays are written
 * directly. The date conversion uses integer arithmetic only.
 */
#include "engine/schema/value_json.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace lumidex {
namespace {

// Throws nlohmann's type_error on text that is not UTF-8.
void append_json(const nlohmann::ordered_json& json, std::string& out) { out += json.dump(); }

void append_f64(double value, std::string& out) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion always fits.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  out += text;
  // 3.0 comes out as "3" and becomes "3.0"; "1e+30" already reads as a float and stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Rounds down where C++ division rounds towards zero: for -1 and 86400 this gives -1, the day
// before the epoch, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string rfc3339_utc(int64_t timestamp_secs) {
  const int64_t days = floor_div(timestamp_secs, 86400);
  // Computed without days * 86400, which overflows at the ends of the range.
  const int64_t seconds_of_day = (timestamp_secs % 86400 + 86400) % 86400;
  // Civil date from a day count (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  // An era is a 400-year cycle of 146097 days. Years are counted from 1 March, which puts the leap
  // day at the end. For timestamp 0, z is 719468, era 4, day_of_era 135080, year_of_era 369 and
  // day_of_year 306.
  const int64_t era = floor_div(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months counted from March as 0: day_of_year 306 gives mp 10, day 1 and month 1.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the year that began the March before, hence the added 1:
  // 369 + 1600 + 1 = 1970.
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const std::string year_text = (year >= 0 && year <= 9999) ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, month, day, seconds_of_day / 3600,
                     seconds_of_day / 60 % 60, seconds_of_day % 60);
}

// On failure `out` is unchanged, because the JSON text is complete before it is appended.
bool write_value_json(const Value& value, std::string& out) {
  try {
    switch (value.tag()) {
      case Value::Tag::Str: append_json(nlohmann::ordered_json(*value.as_text()), out); return true;
      case Value::Tag::PreTokStr: append_json(pre_tokenized_to_json(*value.as_pre_tokenized_text()), out); return true;
      case Value::Tag::U64: out += fmt::format("{}", *value.as_u64()); return true;
      case Value::Tag::I64: out += fmt::format("{}", *value.as_i64()); return true;
      case Value::Tag::F64: append_f64(*value.as_f64(), out); return true;
      case Value::Tag::Date:
        out += '"';
        out += rfc3339_utc(value.as_date()->timestamp_secs);
        out += '"';
        return true;
      case Value::Tag::Facet: append_json(nlohmann::ordered_json(value.as_facet()->to_path_string()), out); return true;
      case Value::Tag::Bytes: {
        out += '[';
        bool first = true;
        for (uint8_t byte : *value.as_bytes()) {
          if (!first) out += ',';
          first = false;
          out += fmt::format("{}", byte);
        }
        out += ']';
        return true;
      }
      case Value::Tag::JsonObject: append_json(*value.as_json(), out); return true;
    }
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return false;
}

}  // namespace lumidex
