/*
 * Checks parse_bridge_message and make_bridge_token without a web view or a running window. The
 * first test feeds a table of malformed messages and expects the exact refusal for each, the
 * second reads well-formed messages of the four kinds, and the third draws real tokens from the
 * kernel. Messages that have to get past the token check are built by with_token around the shared
 * TOKEN, which is also the token passed to the parser.
 */
#include "app/shell/bridge_message.h"

#include <gtest/gtest.h>

#include <set>

namespace quarvix::shell {
namespace {

// As long as a real token, 64 hex digits, so "wrong" in the table below already fails on its
// length.
constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Puts the token first and `rest`, the remaining members without braces, after it. An empty `rest`
// drops the comma, since {"token":"...",} would not parse and would be refused for the wrong
// reason.
std::string with_token(std::string_view rest) {
  return "{\"token\":\"" + std::string(TOKEN) + "\"" + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// Every field comes from the page: each wrong JSON type is refused with a
// reason (a non-string token used to throw inside the GLib callback and abort
// the program).
TEST(BridgeMessage, WrongShapesAreRefusedNotFatal) {
  const std::string not_ours(REFUSED_NOT_OUR_PAGE);
  // Spelled out because the parser's constant is local to its own source file; a change of wording
  // there has to be repeated here.
  const std::string bad_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  struct Case {
    std::string text;
    std::string refusal;
  };
  // Ordered as the parser checks: object and token, then kind, then command and args, then event
  // name. The substr(0, 90) case carries the whole token but ends inside "invoke": 76 characters
  // up to the comma, then 14 of the 15 in "kind":"invoke". The text no longer parses, so it gets
  // the token refusal.
  const Case cases[] = {
      {"", not_ours},
      {"not json", not_ours},
      {"[1,2]", not_ours},
      {"\"text\"", not_ours},
      {"null", not_ours},
      {R"({"kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":7,"kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":null,"kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":{"a":1},"kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":["x"],"kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":"wrong","kind":"invoke","command":"populate_profiles"})", not_ours},
      {R"({"token":"","kind":"invoke","command":"populate_profiles"})", not_ours},
      {with_token(R"("kind":"invoke","command":"x")").substr(0, 90), not_ours},
      {with_token(""), "unknown message kind"},
      {with_token(R"("kind":7)"), "unknown message kind"},
      {with_token(R"("kind":null)"), "unknown message kind"},
      {with_token(R"("kind":{"k":"invoke"})"), "unknown message kind"},
      {with_token(R"("kind":"launch")"), "unknown message kind"},
      {with_token(R"("kind":"invoke")"), "invoke needs a command name"},
      {with_token(R"("kind":"invoke","command":5)"), "invoke needs a command name"},
      {with_token(R"("kind":"invoke","command":null)"), "invoke needs a command name"},
      {with_token(R"("kind":"invoke","command":["search"])"), "invoke needs a command name"},
      {with_token(R"("kind":"invoke","command":"search","args":7)"), "invoke arguments must be a JSON object"},
      {with_token(R"("kind":"invoke","command":"search","args":null)"), "invoke arguments must be a JSON object"},
      {with_token(R"("kind":"invoke","command":"search","args":["q"])"), "invoke arguments must be a JSON object"},
      {with_token(R"("kind":"invoke","command":"search","args":"q")"), "invoke arguments must be a JSON object"},
      {with_token(R"("kind":"listen")"), bad_name},
      {with_token(R"("kind":"listen","event":3)"), bad_name},
      {with_token(R"("kind":"unlisten","event":null)"), bad_name},
      {with_token(R"("kind":"emit","event":{"name":"x"})"), bad_name},
      {with_token(R"("kind":"emit","event":"")"), bad_name},
      {with_token(R"("kind":"listen","event":"bad name")"), bad_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_bridge_message(c.text, TOKEN);
    // Must stop the test here, as error() may not be read from a result that holds a value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.refusal);
  }
}

TEST(BridgeMessage, WellFormedMessagesAreRead) {
  auto invoke = parse_bridge_message(with_token(R"("kind":"invoke","command":"search","args":{"query":"a*"})"), TOKEN);
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  EXPECT_EQ(invoke->kind, BridgeKind::invoke);
  EXPECT_EQ(invoke->command, "search");
  EXPECT_EQ(invoke->args, Json({{"query", "a*"}}));

  auto bare = parse_bridge_message(with_token(R"("kind":"invoke","command":"populate_profiles")"), TOKEN);
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // Absent args become {}, whereas an explicit null is refused in the table above.
  EXPECT_EQ(bare->args, Json::object());

  const struct {
    std::string kind;
    BridgeKind expected;
  } named[] = {{"listen", BridgeKind::listen}, {"unlisten", BridgeKind::unlisten}, {"emit", BridgeKind::emit}};
  for (const auto& [kind, expected] : named) {
    auto parsed = parse_bridge_message(with_token(R"("kind":")" + kind + R"(","event":"search::complete")"), TOKEN);
    ASSERT_TRUE(parsed.has_value()) << kind << ": " << parsed.error();
    EXPECT_EQ(parsed->kind, expected);
    EXPECT_EQ(parsed->event, "search::complete");
    // Holds for all three kinds: emit sets null when the payload is absent, and listen and
    // unlisten leave the field at its default, which is null too.
    EXPECT_EQ(parsed->payload, Json(nullptr));
  }
  auto emit = parse_bridge_message(with_token(R"("kind":"emit","event":"event-name","payload":[1,{"a":null}])"), TOKEN);
  ASSERT_TRUE(emit.has_value()) << emit.error();
  EXPECT_EQ(emit->payload, Json::parse("[1,{\"a\":null}]"));
}

// The token is 256 bits from the kernel, not a UUID (122 random bits in a
// fixed layout from a general-purpose generator).
TEST(BridgeMessage, TokenIsLongRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto token = make_bridge_token();
    ASSERT_TRUE(token.has_value()) << token.error();
    // 32 bytes at two digits each; a byte below 16 keeps its leading zero, or the length would
    // vary.
    ASSERT_EQ(token->size(), 64u) << *token;
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // The set drops duplicates, so one repeated token would leave 15. Chance repeats among 256-bit
  // values are too rare to matter.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace quarvix::shell
