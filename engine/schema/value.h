// Value: the value of one field in a document, a tagged union.
//
//   tag  variant     payload
//   0    Str         owned UTF-8 text
//   1    PreTokStr   a text with its own tokens
//   2    U64         unsigned 64-bit integer
//   3    I64         signed 64-bit integer
//   4    F64         64-bit float
//   5    Date        seconds since 1970-01-01 00:00 UTC, signed 64-bit
//   6    Facet       facet path in its encoded form
//   7    Bytes       owned byte string
//   8    JsonObject  JSON object, members in insertion order
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/schema/facet.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {

struct DateTime {
  int64_t timestamp_secs = 0;
  bool operator==(const DateTime&) const = default;
};

class Value {
 public:
  enum class Tag : uint8_t { Str, PreTokStr, U64, I64, F64, Date, Facet, Bytes, JsonObject };

  static Value str(std::string text) { return Value(Payload(std::in_place_index<0>, std::move(text))); }
  static Value pre_tok_str(PreTokenizedString value) {
    return Value(Payload(std::in_place_index<1>, std::move(value)));
  }
  static Value u64(uint64_t value) { return Value(Payload(std::in_place_index<2>, value)); }
  static Value i64(int64_t value) { return Value(Payload(std::in_place_index<3>, value)); }
  static Value f64(double value) { return Value(Payload(std::in_place_index<4>, value)); }
  static Value date(DateTime value) { return Value(Payload(std::in_place_index<5>, value)); }
  static Value facet(Facet value) { return Value(Payload(std::in_place_index<6>, std::move(value))); }
  static Value bytes(std::vector<uint8_t> value) { return Value(Payload(std::in_place_index<7>, std::move(value))); }
  // REQUIRES: `object` is a JSON object.
  static Value json_object(nlohmann::ordered_json object) {
    return Value(Payload(std::in_place_index<8>, std::move(object)));
  }

  Tag tag() const { return static_cast<Tag>(payload_.index()); }

  // The text of a `Str` value; absent for every other variant (PreTokStr too).
  std::optional<std::string_view> as_text() const {
    if (auto* text = std::get_if<0>(&payload_)) return std::string_view(*text);
    return std::nullopt;
  }
  // The payload of one variant; nullptr for the others.
  const PreTokenizedString* as_pre_tokenized_text() const { return std::get_if<1>(&payload_); }
  std::optional<uint64_t> as_u64() const { return get<2>(); }
  std::optional<int64_t> as_i64() const { return get<3>(); }
  std::optional<double> as_f64() const { return get<4>(); }
  std::optional<DateTime> as_date() const { return get<5>(); }
  const Facet* as_facet() const { return std::get_if<6>(&payload_); }
  const std::vector<uint8_t>* as_bytes() const { return std::get_if<7>(&payload_); }
  const nlohmann::ordered_json* as_json() const { return std::get_if<8>(&payload_); }

  bool operator==(const Value&) const = default;

 private:
  using Payload = std::variant<std::string, PreTokenizedString, uint64_t, int64_t, double, DateTime, Facet,
                               std::vector<uint8_t>, nlohmann::ordered_json>;
  explicit Value(Payload payload) : payload_(std::move(payload)) {}

  template <size_t I>
  auto get() const -> std::optional<std::variant_alternative_t<I, Payload>> {
    if (auto* value = std::get_if<I>(&payload_)) return *value;
    return std::nullopt;
  }

  Payload payload_;
};

}  // namespace lumidex
