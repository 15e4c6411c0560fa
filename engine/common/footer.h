// The footer at the end of every segment file.
//
//   body      the bytes of the format writer
//   L bytes   the Footer as compact JSON:
//             {"version":{"major":0,"minor":18,"patch":0,"index_format_version":4},"crc":N}
//   4 bytes   L, u32 little-endian
//   4 bytes   magic number 1337, u32 little-endian
//
// The CRC is the standard CRC-32 (IEEE 802.3, as zlib computes it) over the
// body only. It is stored, not checked on open.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/file_slice.h"
#include "engine/common/io_error.h"
#include "engine/common/version.h"
#include "engine/common/writer.h"

namespace lumidex {

inline constexpr uint32_t FOOTER_MAGIC_NUMBER = 1337;
inline constexpr uint32_t FOOTER_MAX_LEN = 50000;

struct Footer {
  Version version;
  uint32_t crc = 0;

  std::string to_json() const;
  static IoResult<Footer> from_json(std::string_view json);

  // Splits `file` into its footer and its body.
  static IoResult<std::pair<Footer, FileSlice>> extract_footer(const FileSlice& file);

  bool operator==(const Footer&) const = default;
};

// Computes the CRC-32 of what is written through it; terminate appends the
// footer and terminates the inner writer.
//
// The bytes are gathered (up to GATHER_CAPACITY) and handed on together with
// the footer, so a file of that size reaches the inner writer in one write:
// most segment files of a one-record commit are a few dozen bytes, and two
// writes per file (body, then footer) were a tenth of such a commit. `flush`
// keeps gathered bytes: a file is not readable before its footer anyway.
class FooterProxy final : public TerminatingWrite {
 public:
  static constexpr size_t GATHER_CAPACITY = 64 * 1024;

  explicit FooterProxy(WritePtr inner) : inner_(std::move(inner)) {}
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;

 protected:
  // REQUIRES: called once ("the inner writer is gone" afterwards).
  IoResult<void> terminate_ref() override;

 private:
  IoResult<void> write_gathered();

  WritePtr inner_;
  uint32_t crc_ = 0;
  std::vector<uint8_t> gathered_;
};

// The standard CRC-32 of `bytes`, continuing from `crc` (0 to start).
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace lumidex
