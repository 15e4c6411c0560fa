#include "app/inventory/gzip_stream.h"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace quarvix::inventory {
namespace {

constexpr size_t kOutputBytes = 64 << 10;

}  // namespace

struct GzipInflater::State {
  z_stream stream{};
  bool initialised = false;
  bool in_member = false;  // a member has begun and not yet ended
  bool any_member = false;
  std::string failure;
  std::array<char, kOutputBytes> output;
};

GzipInflater::GzipInflater() : state_(std::make_unique<State>()) {
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
  state_->initialised = inflateInit2(&state_->stream, 16 + MAX_WBITS) == Z_OK;
  if (!state_->initialised) state_->failure = "could not start inflating";
}

GzipInflater::~GzipInflater() {
  if (state_->initialised) inflateEnd(&state_->stream);
}

std::expected<void, std::string> GzipInflater::feed(std::span<const char> bytes,
                                                    const std::function<bool(std::string_view)>& on_text) {
  State& s = *state_;
  if (!s.failure.empty()) return std::unexpected(s.failure);
  z_stream& z = s.stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // Pieces larger than zlib's counter are fed in slices.
  size_t remaining = bytes.size();
  while (remaining > 0) {
    uInt slice = static_cast<uInt>(std::min<size_t>(remaining, 1u << 30));
    z.avail_in = slice;
    remaining -= slice;
    // Also loops while the output is full: zlib may hold more text for the same input.
    bool output_full = false;
    while (z.avail_in > 0 || output_full) {
      if (!s.in_member) {
        if (z.avail_in == 0) break;
        // The next member starts here (after the first, a reset keeps the allocation).
        if (s.any_member && inflateReset(&z) != Z_OK) {
          s.failure = "could not restart inflating";
          return std::unexpected(s.failure);
        }
        s.in_member = true;
        s.any_member = true;
      }
      z.next_out = reinterpret_cast<Bytef*>(s.output.data());
      z.avail_out = static_cast<uInt>(s.output.size());
      int result = inflate(&z, Z_NO_FLUSH);
      size_t produced = s.output.size() - z.avail_out;
      output_full = z.avail_out == 0;
      if (produced > 0 && !on_text(std::string_view(s.output.data(), produced))) {
        s.failure = "inflating was stopped";
        return std::unexpected(s.failure);
      }
      if (result == Z_STREAM_END) {
        s.in_member = false;
      } else if (result == Z_BUF_ERROR) {
        // No progress possible without more input; the loop condition ends it.
        if (z.avail_in > 0 && produced == 0) {
          s.failure = "gzip stream makes no progress";
          return std::unexpected(s.failure);
        }
      } else if (result != Z_OK) {
        s.failure = fmt::format("corrupt gzip stream: {}", z.msg != nullptr ? z.msg : "inflate failed");
        return std::unexpected(s.failure);
      }
    }
  }
  return {};
}

std::expected<void, std::string> GzipInflater::finish() const {
  if (!state_->failure.empty()) return std::unexpected(state_->failure);
  if (!state_->any_member) return std::unexpected("empty file, not gzip");
  if (state_->in_member) return std::unexpected("gzip stream cut short");
  return {};
}

}  // namespace quarvix::inventory
