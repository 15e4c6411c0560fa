// The bit stream of the term-info store's blocks: values appended least
// significant bit first, packed into 64-bit words written little-endian; the
// final partial word is written with only the bytes its bits need.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lumidex::termdict {

// The width a value is stored with: 0 for 0, else its bit length, with
// lengths above 56 recorded as 64 (readers refuse those, see read_bits).
inline uint8_t compute_num_bits(uint64_t v) {
  uint8_t bits = 0;
  while (bits < 64 && (v >> bits) != 0) ++bits;
  return bits > 56 ? 64 : bits;
}

class BitPacker {
 public:
  // REQUIRES: value < 2^num_bits (num_bits <= 64).
  void write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& out) {
    if (num_bits == 0) return;
    if (num_bits < 64) value &= (uint64_t{1} << num_bits) - 1;
    unsigned total = written_ + num_bits;
    mini_buffer_ |= value << written_;
    if (total < 64) {
      written_ = total;
      return;
    }
    put_word(out, mini_buffer_, 8);
    mini_buffer_ = written_ == 0 ? 0 : value >> (64 - written_);
    written_ = total - 64;
  }

  // Writes the partial word (its bits rounded up to whole bytes).
  void flush(std::vector<uint8_t>& out) {
    if (written_ > 0) put_word(out, mini_buffer_, (written_ + 7) / 8);
    mini_buffer_ = 0;
    written_ = 0;
  }

 private:
  static void put_word(std::vector<uint8_t>& out, uint64_t word, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }

  uint64_t mini_buffer_ = 0;
  unsigned written_ = 0;  // always < 64 between calls
};

inline constexpr uint8_t MAX_READ_BITS = 56;

// The num_bits-bit value at bit address `bit` of `data`: the 8 bytes from
// byte bit / 8 (zero-filled past the end) as a little-endian u64, shifted
// right by bit % 8. REQUIRES: num_bits <= 56.
inline uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit, uint8_t num_bits) {
  if (num_bits == 0) return 0;
  uint64_t byte = bit / 8;
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Away from the end: one load instead of eight.
    if (byte <= data.size() && data.size() - byte >= 8) {
      std::memcpy(&word, data.data() + byte, 8);
      return (word >> (bit % 8)) & ((uint64_t{1} << num_bits) - 1);
    }
  }
  for (uint64_t i = 0; i < 8 && byte + i < data.size(); ++i) word |= static_cast<uint64_t>(data[byte + i]) << (8 * i);
  return (word >> (bit % 8)) & ((uint64_t{1} << num_bits) - 1);
}

}  // namespace lumidex::termdict
