/*
 * Checks the registry's default names, replacement through a copied manager, and the independence
 * of analyzers once handed out. The texts helper runs a whole stream and collects its output for
 * comparison.
 */
#include "engine/tokenizer/tokenizer_manager.h"

#include <gtest/gtest.h>

#include "engine/tokenizer/empty_tokenizer.h"
#include "engine/tokenizer/raw_tokenizer.h"

namespace lumidex {
namespace {

std::vector<std::string> texts(const TextAnalyzer& analyzer, std::string_view text) {
  std::vector<std::string> out;
  // The stream overwrites one token on each step, so the text is copied out here.
  analyzer.token_stream(text)->process([&](const Token& t) { out.push_back(t.text); });
  return out;
}

TEST(TokenizerManager, DefaultRegistrations) {
  TokenizerManager manager = TokenizerManager::default_manager();
  for (const char* name : {"raw", "default", "en_stem", "whitespace"})
    EXPECT_TRUE(manager.get(name).has_value()) << name;
  // Names match exactly: case matters and a prefix such as "en" does not find "en_stem".
  for (const char* name : {"Default", "", "simple", "en"}) EXPECT_FALSE(manager.get(name).has_value()) << name;
  EXPECT_FALSE(TokenizerManager().get("default").has_value());
}

TEST(TokenizerManager, RegisterReplacesForLaterLookupsAndClonesShareTheMap) {
  TokenizerManager manager = TokenizerManager::default_manager();
  TokenizerManager clone = manager;
  // Taken before the replacement below, so it must keep the old lowercasing chain.
  TextAnalyzer before = *manager.get("default");
  clone.register_tokenizer("default", TextAnalyzer::from(RawTokenizer()));
  EXPECT_EQ(texts(*manager.get("default"), "Hello World"), std::vector<std::string>{"Hello World"});
  // An analyzer handed out earlier is an independent duplicate.
  EXPECT_EQ(texts(before, "Hello World"), (std::vector<std::string>{"hello", "world"}));
}

TEST(TokenizerManager, DuplicatedAnalyzersRunIndependently) {
  // The temporary manager is gone after this statement; the analyzer owns its tokenizer and
  // filters, so it stays usable.
  TextAnalyzer analyzer = *TokenizerManager::default_manager().get("default");
  TextAnalyzer copy = analyzer;
  BoxTokenStream a = analyzer.token_stream("One Two");
  BoxTokenStream b = copy.token_stream("Three");
  // Both streams are advanced before either token is read, so a token shared between them would
  // show up as a wrong text.
  ASSERT_TRUE(a->advance());
  ASSERT_TRUE(b->advance());
  EXPECT_EQ(a->token().text, "one");
  EXPECT_EQ(b->token().text, "three");
  ASSERT_TRUE(a->advance());
  EXPECT_EQ(a->token().text, "two");
  EXPECT_FALSE(b->advance());
}

TEST(TokenizerManager, EmptyTokenizerYieldsNothing) {
  EXPECT_TRUE(texts(TextAnalyzer::from(EmptyTokenizer()), "some words here").empty());
}

}  // namespace
}  // namespace lumidex
