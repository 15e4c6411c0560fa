/*
 * Reads a line in one forward pass, with a cursor that either consumes the expected piece or makes
 * the whole parse give up. Each name and value is a view into the line, and every name is checked
 * against the schema before its text is added. Giving up returns nothing, discarding the partly
 * built document.
 */
#include "tools/lumidex/flat_document.h"

#include <algorithm>
#include <vector>

namespace lumidex::tool {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }
  // Leading whitespace is consumed even when the character does not match, which is harmless
  // between JSON tokens.
  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  // A string of printable ASCII without escapes; nothing for any other.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        // For "gz" in quotes at the start of the text, `start` is 1 and `pos_` is now 4, so the
        // length is 4 - 1 - 1 = 2.
        return text_.substr(start, pos_ - 1 - start);
      }
      // The unsigned type matters: bytes of multi-byte UTF-8 characters compare as 0x80 or more
      // and are declined.
      if (c == '\\' || c < 0x20 || c >= 0x7F) return std::nullopt;
      ++pos_;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Document> parse_flat_document(const Schema& schema, std::string_view line) {
  Cursor cursor(line);
  if (!cursor.take('{')) return std::nullopt;
  Document document;
  // An empty object is left to the full parser too: rare, and not worth a
  // case of its own here.
  std::vector<Field> seen;
  // The body runs once more after each comma, so a trailing comma fails at the missing name.
  do {
    const std::optional<std::string_view> name = cursor.plain_string();
    if (!name || !cursor.take(':')) return std::nullopt;
    const std::optional<std::string_view> text = cursor.plain_string();
    if (!text) return std::nullopt;
    const std::optional<Field> field = schema.get_field(*name);
    if (!field || schema.get_field_entry(*field).field_type().tag() != FieldType::Tag::Str) return std::nullopt;
    if (std::find(seen.begin(), seen.end(), *field) != seen.end()) return std::nullopt;
    seen.push_back(*field);
    document.add_text(*field, *text);
  } while (cursor.take(','));
  if (!cursor.take('}') || !cursor.at_end()) return std::nullopt;
  return document;
}

}  // namespace lumidex::tool
