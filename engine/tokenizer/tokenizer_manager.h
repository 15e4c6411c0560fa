// TokenizerManager: the shared registry of analyzers by name.
//
// Copies of a manager share one map. `get` hands out an independent
// duplicate of the registered analyzer, so each indexing thread runs its own
// streams.
//
// Default registrations, in this order:
//   "raw"         RawTokenizer
//   "default"     SimpleTokenizer, RemoveLongFilter(40), LowerCaser
//   "en_stem"     SimpleTokenizer, RemoveLongFilter(40), LowerCaser, Stemmer (English)
//   "whitespace"  WhitespaceTokenizer
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/tokenizer/text_analyzer.h"

namespace lumidex {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();
  // The registry with the default registrations.
  static TokenizerManager default_manager();

  // Inserts or replaces the analyzer of that name (write lock).
  void register_tokenizer(std::string_view name, TextAnalyzer analyzer);
  // A duplicate of the analyzer of that name, or absent (read lock).
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry {
    // Guards `analyzers`: shared for lookups, exclusive for registration.
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, TextAnalyzer> analyzers;
  };
  std::shared_ptr<Registry> registry_;
};

}  // namespace lumidex
