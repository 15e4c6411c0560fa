/*
 * Checks playback and the JSON form on one two-token sample. The round trip compares the dumped
 * string exactly, which fixes member order as well as values, before parsing it back.
 */
#include "engine/tokenizer/pre_tokenized_string.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

// Offsets are byte ranges with an exclusive end: "world" is 6 to 11. position_length is left at
// its default, which the expected JSON shows as 1.
PreTokenizedString sample() {
  PreTokenizedString value{"Hello World", {}};
  for (auto [text, from, to, position] : {std::tuple{"hello", 0u, 5u, 0u}, std::tuple{"world", 6u, 11u, 1u}}) {
    Token token;
    token.text = text;
    token.offset_from = from;
    token.offset_to = to;
    token.position = position;
    value.tokens.push_back(token);
  }
  return value;
}

TEST(PreTokenizedString, StreamPlaysTheTokensBackUnchanged) {
  PreTokenizedString value = sample();
  PreTokenizedStream stream(value);
  std::vector<Token> seen;
  // process() returns the number of tokens it passed on; advance() stays false afterwards.
  EXPECT_EQ(stream.process([&](const Token& token) { seen.push_back(token); }), 2u);
  EXPECT_EQ(seen, value.tokens);
  EXPECT_FALSE(stream.advance());
}

TEST(PreTokenizedString, JsonRoundTrip) {
  PreTokenizedString value = sample();
  std::string json = pre_tokenized_to_json(value).dump();
  EXPECT_EQ(
      json,
      R"({"text":"Hello World","tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"hello",)"
      R"("position_length":1},{"offset_from":6,"offset_to":11,"position":1,"text":"world","position_length":1}]})");
  EXPECT_EQ(pre_tokenized_from_json_text(json), value);
}

TEST(PreTokenizedString, MalformedJsonIsRefused) {
  // The last three texts have a valid outer object and fail inside a token: a negative offset, a
  // missing position_length, and an element that is no object.
  for (const char* text :
       {"", "{}", "[]", R"({"text":"a"})", R"({"text":1,"tokens":[]})",
        R"({"text":"a","tokens":[{"offset_from":-1,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
        R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a"}]})",
        R"({"text":"a","tokens":[1]})"}) {
    EXPECT_EQ(pre_tokenized_from_json_text(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lumidex
