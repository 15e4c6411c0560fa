// Helpers shared by the transducer tests: build a transducer in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/writer.h"
#include "engine/fst/builder.h"
#include "engine/fst/fst.h"

namespace lumidex::fst_test {

// The span borrows the characters of `s`, so the string behind it must outlive every use of the
// result.
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The transducer of `entries` (sorted, distinct) as bytes.
inline std::vector<uint8_t> build_bytes(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  // The buffer is shared with the writer, so the finished bytes can be read back through `out` at
  // the end.
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = fst::MapBuilder::create(writer);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, value] : entries) {
    auto inserted = builder->insert(bytes_of(key), value);
    // The message is evaluated only when the check fails, so error() is read only when there is
    // one.
    EXPECT_TRUE(inserted.has_value()) << inserted.error().display();
  }
  auto done = builder->into_inner();
  EXPECT_TRUE(done.has_value());
  return *out;
}

// Opens over a copy of `bytes`, so a temporary returned by build_bytes may be passed in.
inline Fst open_fst(const std::vector<uint8_t>& bytes) {
  auto fst = Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(bytes)));
  EXPECT_TRUE(fst.has_value()) << fst.error().display();
  return std::move(*fst);
}

// Copies the key, so the string stays valid after a stream moves on.
inline std::string str_of(std::span<const uint8_t> key) { return std::string(key.begin(), key.end()); }

}  // namespace lumidex::fst_test
