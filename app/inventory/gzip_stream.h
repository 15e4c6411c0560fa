// Incremental gzip inflation for report files that arrive in pieces: the
// compressed bytes go in as they come, the text comes out in pieces of at
// most 64 KiB, so memory stays bounded whatever the file's size. A file may
// hold several gzip members one after another (writers that append); each
// member's CRC and length are checked by zlib.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarvix::inventory {

class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Inflates `bytes`, handing each piece of text to `on_text`. A corrupt
  // stream is an error text; nothing more can be fed after one. `on_text`
  // answering false ends inflating there (the rest of `bytes` is left), which
  // is the error "inflating was stopped": a reader that must not go on (a
  // stop request, too much text) never waits for the whole input.
  std::expected<void, std::string> feed(std::span<const char> bytes,
                                        const std::function<bool(std::string_view)>& on_text);
  // The input ended: an error text when it ended inside a member or held none.
  std::expected<void, std::string> finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvix::inventory
