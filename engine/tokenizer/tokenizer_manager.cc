/*
 * Maps names to analyzers behind a reader-writer lock. The map and its lock sit in one shared
 * registry, so a registration through one manager is seen by its copies. Lookups copy the analyzer
 * out under the shared lock, and tokenizing then runs without it.
 */
#include "engine/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <system_error>

#include "engine/common/assert.h"
#include "engine/tokenizer/lower_caser.h"
#include "engine/tokenizer/raw_tokenizer.h"
#include "engine/tokenizer/remove_long_filter.h"
#include "engine/tokenizer/simple_tokenizer.h"
#include "engine/tokenizer/stemmer.h"
#include "engine/tokenizer/whitespace_tokenizer.h"

namespace lumidex {
namespace {

constexpr std::string_view LOCK_FAILED = "Acquiring the lock should never fail";

// Taking the lock can only fail on a broken lock: that is a programming error.
template <typename Lock>
Lock acquire(std::shared_mutex& mutex) {
  try {
    return Lock(mutex);
  } catch (const std::system_error&) {
    panic(LOCK_FAILED);
  }
}

}  // namespace

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::default_manager() {
  TokenizerManager manager;
  manager.register_tokenizer("raw", TextAnalyzer::from(RawTokenizer()));
  manager.register_tokenizer(
      "default", TextAnalyzer::from(SimpleTokenizer()).filter(RemoveLongFilter::limit(40)).filter(LowerCaser()));
  // The stemmer comes after the lowercaser because it expects lowercase tokens. Keeping the first
  // two filters in this order also lets TextAnalyzer::token_stream fuse them with the tokenizer.
  manager.register_tokenizer("en_stem", TextAnalyzer::from(SimpleTokenizer())
                                            .filter(RemoveLongFilter::limit(40))
                                            .filter(LowerCaser())
                                            .filter(Stemmer::english()));
  manager.register_tokenizer("whitespace", TextAnalyzer::from(WhitespaceTokenizer()));
  return manager;
}

void TokenizerManager::register_tokenizer(std::string_view name, TextAnalyzer analyzer) {
  auto guard = acquire<std::unique_lock<std::shared_mutex>>(registry_->lock);
  // TextAnalyzer has no default constructor, so operator[] would not compile here.
  registry_->analyzers.insert_or_assign(std::string(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  auto guard = acquire<std::shared_lock<std::shared_mutex>>(registry_->lock);
  auto it = registry_->analyzers.find(std::string(name));
  if (it == registry_->analyzers.end()) return std::nullopt;
  // The copy is built before the guard is released, so a concurrent replacement cannot destroy the
  // analyzer while it is being cloned.
  return it->second;
}

}  // namespace lumidex
