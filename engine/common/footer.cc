/*
 * Writes and reads the trailer that closes a segment file. On the way out, FooterProxy folds body
 * bytes into a running CRC and gathers small pieces; terminate_ref then adds the JSON, its length
 * and the magic number to that same buffer and ends the inner writer. On the way in,
 * extract_footer starts from the last 8 bytes, steps back over the JSON by the stored length, has
 * from_json check it and returns what precedes it as the body.
 */
#include "engine/common/footer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "engine/common/assert.h"
#include "engine/common/binary_serializable.h"
#include "engine/common/try.h"

namespace lumidex {

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  // zlib takes lengths as uInt: feed large spans in pieces.
  while (!bytes.empty()) {
    // A piece is at most 1 GiB, which fits a 32-bit uInt. An empty span skips the loop and keeps
    // `crc`; zlib would answer a null buffer with its initial value 0 instead.
    size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = static_cast<uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

std::string Footer::to_json() const {
  // Formatted directly: every segment file gets one, and the fields are
  // numbers only, so the bytes are those of the compact JSON object.
  return fmt::format(R"({{"version":{{"major":{},"minor":{},"patch":{},"index_format_version":{}}},"crc":{}}})",
                     version.major, version.minor, version.patch, version.index_format_version, crc);
}

IoResult<Footer> Footer::from_json(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto fail = [](std::string what) { return std::unexpected(IoError::invalid_data(std::move(what))); };
  if (json.is_discarded()) return fail("Footer is not valid JSON");
  auto u32_member = [](const nlohmann::json& object, const char* key) -> std::optional<uint32_t> {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    // The parser stores non-negative integers as unsigned, so -1, 1.5 and "1" all end here.
    // 4294967296 gets past this test and fails the UINT32_MAX one.
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    auto v = it->get<uint64_t>();
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  if (!json.is_object() || !json.contains("version")) return fail("Footer misses the field `version`");
  // `json` is not const, so operator[] would insert a null member for a missing key; the contains
  // check above prevents that.
  const auto& v = json["version"];
  auto major = u32_member(v, "major");
  auto minor = u32_member(v, "minor");
  auto patch = u32_member(v, "patch");
  auto format = u32_member(v, "index_format_version");
  auto crc = u32_member(json, "crc");
  if (!major || !minor || !patch || !format) return fail("Footer has an invalid `version`");
  if (!crc) return fail("Footer has an invalid `crc`");
  return Footer{Version{*major, *minor, *patch, *format}, *crc};
}

IoResult<std::pair<Footer, FileSlice>> Footer::extract_footer(const FileSlice& file) {
  size_t n = file.len();
  if (n < 4) {
    return std::unexpected(
        IoError::unexpected_eof("File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(n) + ")."));
  }
  if (n < 8) {
    // Too short for the length and the magic number together.
    return std::unexpected(IoError::unexpected_eof(
        "File corrupted. The file is smaller than its 8 footer trailer bytes (len=" + std::to_string(n) + ")."));
  }
  // The size checks above keep n - 8 from wrapping around. Both reads below share one cursor, so
  // they must follow the file order: length, then magic.
  auto trailer = LUMIDEX_TRY(file.read_bytes_slice({n - 8, n}));
  auto cursor = trailer.as_slice();
  uint32_t footer_len = LUMIDEX_TRY(binary::get_le<uint32_t>(cursor));
  uint32_t magic = LUMIDEX_TRY(binary::get_le<uint32_t>(cursor));
  if (magic != FOOTER_MAGIC_NUMBER) {
    return std::unexpected(IoError::invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an lumidex version which is "
        "not supported anymore. Please use lumidex 0.15 or above to recreate the index."));
  }
  if (footer_len > FOOTER_MAX_LEN) {
    return std::unexpected(IoError::invalid_data(
        "Footer seems invalid as it suggests a footer len of " + std::to_string(footer_len) +
        ". File is corrupted, or the index was created with a different & old version of lumidex."));
  }
  // A 10-byte file that claims a footer of 10 bytes gives total = 18 and is refused; without this
  // check n - total would wrap around.
  uint64_t total = static_cast<uint64_t>(footer_len) + 8;
  if (n < total) {
    return std::unexpected(IoError::unexpected_eof(
        "File corrupted. The file is smaller than it's footer bytes (len=" + std::to_string(total) + ")."));
  }
  auto json_bytes = LUMIDEX_TRY(file.read_bytes_slice({n - total, n - 8}));
  auto footer =
      LUMIDEX_TRY(from_json(std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.len())));
  return std::pair{footer, file.slice_to(n - total)};
}

IoResult<void> FooterProxy::write_all(std::span<const uint8_t> bytes) {
  LUMIDEX_ASSERT(inner_ != nullptr, "assertion failed: the footer was already written");
  // Body bytes are counted here, on entry. terminate_ref appends the footer to gathered_ directly,
  // which keeps it out of the CRC.
  crc_ = crc32_update(crc_, bytes);
  // With 65,000 bytes gathered, a piece of 1,000 would exceed 65,536: the gathered bytes go out
  // first, which keeps the order, and the piece starts a new batch. A piece above 32,768 bytes is
  // then passed straight on, which saves a copy.
  if (gathered_.size() + bytes.size() > GATHER_CAPACITY) {
    LUMIDEX_TRY_VOID(write_gathered());
    if (bytes.size() > GATHER_CAPACITY / 2) return inner_->write_all(bytes);
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> FooterProxy::write_gathered() {
  if (gathered_.empty()) return {};
  auto written = inner_->write_all(gathered_);
  // Cleared on failure too, so a later call does not send the same batch again.
  gathered_.clear();
  return written;
}

IoResult<void> FooterProxy::flush() {
  LUMIDEX_ASSERT(inner_ != nullptr, "assertion failed: the footer was already written");
  return inner_->flush();
}

IoResult<void> FooterProxy::terminate_ref() {
  LUMIDEX_ASSERT(inner_ != nullptr, "assertion failed: the footer was already written");
  Footer footer{engine_version(), crc_};
  const std::string json = footer.to_json();
  gathered_.insert(gathered_.end(), json.begin(), json.end());
  binary::put_le<uint32_t>(gathered_, static_cast<uint32_t>(json.size()));
  binary::put_le<uint32_t>(gathered_, FOOTER_MAGIC_NUMBER);
  LUMIDEX_TRY_VOID(write_gathered());
  // Moving the writer out leaves inner_ null, which is what the asserts in write_all, flush and
  // this method test. The local then destroys the writer after its terminate has returned.
  WritePtr inner = std::move(inner_);
  return inner->terminate();
}

}  // namespace lumidex
