/*
 * Runs lookups and registrations on one shared registry from several threads, giving a thread
 * sanitizer real contention to observe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/tokenizer/raw_tokenizer.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace lumidex {
namespace {

TEST(TokenizerManagerConcurrency, LookupsRaceRegistrationsSafely) {
  TokenizerManager manager = TokenizerManager::default_manager();
  std::atomic<size_t> tokens{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, clone = manager] {
      for (int i = 0; i < 200; ++i) {
        auto analyzer = clone.get("default");
        ASSERT_TRUE(analyzer.has_value());
        tokens += analyzer->token_stream("Quarvix Finds Files")->process([](const Token&) {});
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) manager.register_tokenizer("extra", TextAnalyzer::from(RawTokenizer()));
  });
  // Destroying each jthread joins it, so the counter is final before it is read.
  threads.clear();
  // Three threads do 200 lookups each, and every text has three tokens: 1800.
  EXPECT_EQ(tokens.load(), 3u * 200u * 3u);
  EXPECT_TRUE(manager.get("extra").has_value());
}

}  // namespace
}  // namespace lumidex
