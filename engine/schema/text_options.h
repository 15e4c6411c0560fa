// The options of a text field, and the constants they are built from.
//
//   TEXT            indexed with the "default" tokenizer, frequencies and
//                   positions recorded, field norms kept; not stored
//   STORED          a flag list holding StoredFlag: stored, not indexed
//   a | b           indexing of `a` if present, else of `b`; stored and fast
//                   are true when either side has them
//
// So TEXT | STORED is an indexed, stored field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/schema/index_record_option.h"

namespace lumidex {

// The name of an analyzer in the tokenizer registry: a static text when it is
// one of the engine's own names, an owned text when it came from elsewhere.
class TokenizerName {
 public:
  static TokenizerName from_static(std::string_view name) { return TokenizerName(name, std::string(), true); }
  static TokenizerName from_owned(std::string name) { return TokenizerName({}, std::move(name), false); }

  std::string_view as_str() const { return is_static_ ? static_ : std::string_view(owned_); }

  bool operator==(const TokenizerName& other) const { return as_str() == other.as_str(); }

 private:
  TokenizerName(std::string_view static_name, std::string owned, bool is_static)
      : static_(static_name), owned_(std::move(owned)), is_static_(is_static) {}

  std::string_view static_;
  std::string owned_;
  bool is_static_;
};

// How a text field is indexed.
class TextFieldIndexing {
 public:
  // Tokenizer "default", `Basic`, field norms on: what an empty JSON
  // indexing object decodes to.
  TextFieldIndexing() = default;

  std::string_view tokenizer() const { return tokenizer_.as_str(); }
  IndexRecordOption index_option() const { return record_; }
  bool fieldnorms() const { return fieldnorms_; }

  TextFieldIndexing& set_tokenizer(std::string_view name) {
    tokenizer_ = TokenizerName::from_owned(std::string(name));
    return *this;
  }
  TextFieldIndexing& set_tokenizer(TokenizerName name) {
    tokenizer_ = std::move(name);
    return *this;
  }
  TextFieldIndexing& set_index_option(IndexRecordOption record) {
    record_ = record;
    return *this;
  }
  TextFieldIndexing& set_fieldnorms(bool fieldnorms) {
    fieldnorms_ = fieldnorms;
    return *this;
  }

  bool operator==(const TextFieldIndexing&) const = default;
  std::string debug() const;

 private:
  TokenizerName tokenizer_ = TokenizerName::from_static("default");
  IndexRecordOption record_ = IndexRecordOption::Basic;
  bool fieldnorms_ = true;
};

class TextOptions {
 public:
  // Not indexed, not stored, not fast.
  TextOptions() = default;

  const std::optional<TextFieldIndexing>& get_indexing_options() const { return indexing_; }
  bool is_stored() const { return stored_; }
  bool is_fast() const { return fast_; }

  TextOptions& set_indexing_options(TextFieldIndexing indexing) {
    indexing_ = std::move(indexing);
    return *this;
  }
  TextOptions& clear_indexing_options() {
    indexing_.reset();
    return *this;
  }
  TextOptions& set_stored(bool stored = true) {
    stored_ = stored;
    return *this;
  }
  TextOptions& set_fast(bool fast = true) {
    fast_ = fast;
    return *this;
  }

  bool operator==(const TextOptions&) const = default;
  std::string debug() const;

 private:
  std::optional<TextFieldIndexing> indexing_;
  bool stored_ = false;
  bool fast_ = false;
};

// Flags that convert to text options, chained in a list.
struct StoredFlag {};
struct SchemaFlagListEnd {};
template <typename Head, typename Tail>
struct SchemaFlagList {
  Head head;
  Tail tail;
};

inline TextOptions to_text_options(const TextOptions& options) { return options; }
inline TextOptions to_text_options(StoredFlag) { return TextOptions().set_stored(true); }
inline TextOptions to_text_options(SchemaFlagListEnd) { return TextOptions(); }
TextOptions operator|(const TextOptions& left, const TextOptions& right);
template <typename Head, typename Tail>
TextOptions to_text_options(const SchemaFlagList<Head, Tail>& list) {
  return to_text_options(list.head) | to_text_options(list.tail);
}

template <typename Right>
requires requires(const Right& right) { to_text_options(right); }
TextOptions operator|(const TextOptions& left, const Right& right) { return left | to_text_options(right); }
template <typename Head, typename Tail>
TextOptions operator|(const SchemaFlagList<Head, Tail>& left, const TextOptions& right) {
  return to_text_options(left) | right;
}

// Indexed with "default", frequencies and positions, field norms; not stored.
inline const TextOptions TEXT =
    TextOptions().set_indexing_options(TextFieldIndexing()
                                           .set_tokenizer(TokenizerName::from_static("default"))
                                           .set_index_option(IndexRecordOption::WithFreqsAndPositions)
                                           .set_fieldnorms(true));

inline constexpr SchemaFlagList<StoredFlag, SchemaFlagListEnd> STORED{};

}  // namespace lumidex
