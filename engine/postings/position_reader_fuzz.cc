// Fuzzes PositionReader over arbitrary term bytes and read requests.
//
// Input: byte 0 = number of read requests n (mod 8); then n requests of 3
// bytes (offset u16 LE, length u8); the rest is the term's position data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/postings/position_reader.h"

using namespace lumidex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t requests = data[0] % 8;
  if (size < 1 + 3 * requests) return 0;
  const uint8_t* request = data + 1;
  std::vector<uint8_t> bytes(data + 1 + 3 * requests, data + size);
  auto reader = PositionReader::open(OwnedBytes(std::move(bytes)));
  if (!reader) return 0;
  std::vector<uint32_t> out;
  for (size_t i = 0; i < requests; ++i, request += 3) {
    uint64_t offset = request[0] | request[1] << 8;
    out.assign(request[2], 0);
    (void)reader->read(offset, out);
  }
  // Everything the stream may hold, front to back.
  out.assign(1, 0);
  for (uint64_t offset = 0; offset < reader->max_stream_len(); ++offset) {
    if (!reader->read(offset, out)) break;
  }
  return 0;
}
