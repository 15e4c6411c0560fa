/*
 * Converts a pre-tokenized text to JSON and back. Writing uses ordered objects, so members appear
 * in the order they are assigned here; reading finds members by name, so their order in the input
 * does not matter and extra ones are ignored. The getters return nothing for a missing or mistyped
 * member, and the reader then gives up on the whole value, never returning part of the tokens.
 */
#include "engine/tokenizer/pre_tokenized_string.h"

#include "engine/common/diagnostic.h"

namespace lumidex {

std::string PreTokenizedString::debug() const {
  return DebugRecord("PreTokenizedString").field("text", text).field("tokens", tokens).finish();
}

namespace {

// Passes only numbers the parser stored as unsigned integers, so -1 and 1.0 are both refused.
std::optional<size_t> get_unsigned(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> get_string(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json pre_tokenized_to_json(const PreTokenizedString& value) {
  nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
  for (const Token& token : value.tokens) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["offset_from"] = token.offset_from;
    t["offset_to"] = token.offset_to;
    t["position"] = token.position;
    t["text"] = token.text;
    t["position_length"] = token.position_length;
    tokens.push_back(std::move(t));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["text"] = value.text;
  out["tokens"] = std::move(tokens);
  return out;
}

std::optional<PreTokenizedString> pre_tokenized_from_json_text(std::string_view text) {
  // With exceptions off, a syntax error, empty input included, yields a discarded value that the
  // next line tests for.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  PreTokenizedString out;
  auto value_text = get_string(json, "text");
  auto tokens = json.find("tokens");
  if (!value_text || tokens == json.end() || !tokens->is_array()) return std::nullopt;
  out.text = std::move(*value_text);
  out.tokens.reserve(tokens->size());
  for (const nlohmann::json& t : *tokens) {
    if (!t.is_object()) return std::nullopt;
    auto offset_from = get_unsigned(t, "offset_from");
    auto offset_to = get_unsigned(t, "offset_to");
    auto position = get_unsigned(t, "position");
    auto token_text = get_string(t, "text");
    auto position_length = get_unsigned(t, "position_length");
    if (!offset_from || !offset_to || !position || !token_text || !position_length) return std::nullopt;
    // Added only once all five members are known to be present, so no empty optional is
    // dereferenced below.
    Token& token = out.tokens.emplace_back();
    token.offset_from = *offset_from;
    token.offset_to = *offset_to;
    token.position = *position;
    token.text = std::move(*token_text);
    token.position_length = *position_length;
  }
  return out;
}

}  // namespace lumidex
