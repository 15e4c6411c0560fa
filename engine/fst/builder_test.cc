/*
 * Pins the exact bytes the builder writes for small key sets, then reads them back through `Fst`
 * to check that lookups agree. Expected files are spelled out with `concat` as version, type,
 * nodes, key count and root address, the numbers through `le64`; node addresses start at 16, after
 * the header. Later tests cover refused keys, damaged headers and footers, and corrupted nodes,
 * which may give an error but must not read out of bounds.
 */
#include "engine/fst/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/fst/common_inputs.h"
#include "engine/fst/fst.h"
#include "engine/fst/test_util.h"

namespace lumidex {
namespace {

using fst_test::build_bytes;
using fst_test::bytes_of;
using fst_test::open_fst;

// Low byte first, so le64(18) is 0x12 followed by seven zeros.
std::vector<uint8_t> le64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// With no keys the root is neither final nor the shared empty node, so it is still written: 16
// header bytes, 3 node bytes at 16..18 and 16 footer bytes make 35.
TEST(FstBuilder, EmptyTransducerIs35Bytes) {
  auto bytes = build_bytes({});
  EXPECT_EQ(bytes, concat({le64(2), le64(0), {0x00, 0x00, 0x00}, le64(0), le64(18)}));
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.len(), 0u);
  EXPECT_EQ(fst.root_addr(), 18u);
  EXPECT_EQ(fst.get(bytes_of("")).value(), std::nullopt);
  EXPECT_EQ(fst.get(bytes_of("a")).value(), std::nullopt);
}

// Here the root is final with output 0 and no transitions, so `compile` writes no node and the
// footer follows the header directly.
TEST(FstBuilder, OnlyTheEmptyKeyIs32BytesWithRootZero) {
  auto bytes = build_bytes({{"", 0}});
  EXPECT_EQ(bytes, concat({le64(2), le64(0), le64(1), le64(0)}));
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(bytes_of("")).value(), std::optional<uint64_t>(0));
  EXPECT_EQ(fst.get(bytes_of("x")).value(), std::nullopt);
}

// The nonzero output rules out the shared empty address, so a 4-byte root is written at 16..19.
TEST(FstBuilder, EmptyKeyWithOutputKeepsItInTheRoot) {
  // Root: final output 5 (1 byte), sizes 0x01, count 0, state 0x40.
  auto bytes = build_bytes({{"", 5}});
  EXPECT_EQ(bytes, concat({le64(2), le64(0), {0x05, 0x01, 0x00, 0x40}, le64(1), le64(19)}));
  EXPECT_EQ(open_fst(bytes).get(bytes_of("")).value(), std::optional<uint64_t>(5));
}

// Both transitions lead to the empty final node, which is stored as delta 0. The root fills
// 16..23, so its address is 23.
TEST(FstBuilder, TwoKeysShareOneRootNode) {
  // Root: outputs [1 ('b'), 0 ('a')], deltas [0, 0], inputs "ba", sizes t=1 o=1, state 2.
  auto bytes = build_bytes({{"a", 0}, {"b", 1}});
  EXPECT_EQ(bytes, concat({le64(2), le64(0), {0x01, 0x00, 0x00, 0x00, 'b', 'a', 0x11, 0x02}, le64(2), le64(23)}));
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(bytes_of("a")).value(), std::optional<uint64_t>(0));
  EXPECT_EQ(fst.get(bytes_of("b")).value(), std::optional<uint64_t>(1));
  EXPECT_EQ(fst.get(bytes_of("c")).value(), std::nullopt);
}

TEST(FstBuilder, SingleTransitionEncodings) {
  // "tx": the 'x' node targets the empty final node, so it is a
  // one-transition node with delta 0 and its input's code in the state byte;
  // the root's transition on 't' points to the node just written: one byte.
  auto bytes = build_bytes({{"tx", 0}});
  uint8_t x = fst::common_idx('x');
  // The expected state byte 0x80 | x holds the input only if 'x' has a code, so the test stops
  // here otherwise.
  ASSERT_NE(x, 0);
  EXPECT_EQ(bytes, concat({le64(2), le64(0), {0x00, 0x10, static_cast<uint8_t>(0x80 | x), 0xC1}, le64(1), le64(19)}));
  // A byte without a common code is stored before the state byte.
  auto raw = build_bytes({{"\x01\x02", 7}});
  // The lower node fills 16..19 and the root 20..24. The root stores output 7, which the first
  // transition takes whole, and delta 20 - 19 = 1.
  EXPECT_EQ(raw, concat({le64(2), le64(0), {0x00, 0x10, 0x02, 0x80, 0x07, 0x01, 0x11, 0x01, 0x80}, le64(1), le64(24)}));
  EXPECT_EQ(open_fst(raw).get(bytes_of("\x01\x02")).value(), std::optional<uint64_t>(7));
}

TEST(FstBuilder, SharedSuffixIsWrittenOnce) {
  // The 'b' node is written at 16..18; the registry finds it again for "cb",
  // so the root's two transitions both point at address 18 (delta 1).
  auto bytes = build_bytes({{"ab", 0}, {"cb", 1}});
  uint8_t b = static_cast<uint8_t>(0x80 | fst::common_idx('b'));
  // The second 'b' node leads to the empty node, not to the node written last, so `compile_one`
  // does look it up and gets 18 back. The root starts at 19, hence both deltas are 19 - 18 = 1.
  EXPECT_EQ(
      bytes,
      concat({le64(2), le64(0), {0x00, 0x10, b}, {0x01, 0x00, 0x01, 0x01, 'c', 'a', 0x11, 0x02}, le64(2), le64(26)}));
  Fst fst = open_fst(bytes);
  EXPECT_EQ(fst.get(bytes_of("cb")).value(), std::optional<uint64_t>(1));
  // A shared suffix is not a key by itself.
  EXPECT_EQ(fst.get(bytes_of("b")).value(), std::nullopt);
}

TEST(FstBuilder, WideNodesCarryTheIndexAndLookUpTheSame) {
  // The widths sit on both sides of two limits: 32 and 33 around the index, 255 and 256 around
  // what one count byte can hold.
  for (size_t width : {32u, 33u, 255u, 256u}) {
    std::vector<std::pair<std::string, uint64_t>> entries;
    for (size_t b = 0; b < width; ++b) entries.push_back({std::string(1, static_cast<char>(b)) + "z", b * 1000});
    auto bytes = build_bytes(entries);
    // Root: the inputs, then (only above 32) the 256-byte index, sizes, count, state.
    size_t footer = 16;
    // The last byte before the footer is the root's state byte, and the root's other fields are
    // found by stepping down from it.
    size_t root = bytes.size() - footer - 1;
    bool has_count = width > 63;
    size_t index_bytes = width > 32 ? 256 : 0;
    uint8_t state = bytes[root];
    // Up to 63 transitions the state byte holds the count; above that it is 0 and a count byte
    // sits just below it.
    EXPECT_EQ(state, has_count ? 0x00 : width) << width;
    if (has_count) {
      // 256 does not fit in a byte, so it is stored as 1, a count that would otherwise be kept in
      // the state byte.
      EXPECT_EQ(bytes[root - 1], width == 256 ? 1 : width);
    }
    size_t sizes_at = root - (has_count ? 2 : 1);
    if (index_bytes) {
      EXPECT_EQ(bytes[sizes_at - 256 + 5], 5) << width;  // index[5] = transition 5
      // At widths 33 and 255 no transition has byte 255 and the entry still reads 255; at 256 it
      // is the number of a real transition.
      EXPECT_EQ(bytes[sizes_at - 256 + 255], 255) << width;
    }
    Fst fst = open_fst(bytes);
    // Probes all 256 first bytes, so that bytes without a transition are shown to miss.
    for (size_t b = 0; b < 256; ++b) {
      std::string key = std::string(1, static_cast<char>(b)) + "z";
      auto got = fst.get(bytes_of(key)).value();
      if (b < width) {
        EXPECT_EQ(got, std::optional<uint64_t>(b * 1000)) << width << " " << b;
      } else {
        EXPECT_EQ(got, std::nullopt);
      }
    }
  }
}

TEST(FstBuilder, RefusesDuplicateAndOutOfOrderKeys) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = fst::MapBuilder::create(writer);
  ASSERT_TRUE(builder->insert(bytes_of("c"), 0).has_value());
  auto dup = builder->insert(bytes_of("c"), 1);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "Error inserting duplicate key: c");
  // The refused duplicate left the builder unchanged, so the previous key named in this message is
  // still "c".
  auto order = builder->insert(bytes_of("b"), 1);
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().display(),
            "Error inserting out-of-order key: b. (Previous key was c.) Keys must be\n"
            "inserted in lexicographic order.");
  // Bytes compare as unsigned, so 0xFF sorts after 'c' and the key is accepted. It is not valid
  // UTF-8, so the messages list its byte values.
  std::vector<uint8_t> bad = {0xFF, 0x00};
  auto non_utf8 = builder->insert(bad, 1);
  ASSERT_TRUE(non_utf8.has_value());
  auto again = builder->insert(bad, 2);
  EXPECT_EQ(again.error().display(), "Error inserting duplicate key: [255, 0]");
  EXPECT_EQ(again.error().debug(), "DuplicateKey { got: [255, 0] }");
}

TEST(FstBuilder, MoreThan256TransitionsIsAProgrammingError) {
  fst::BuilderNode node;
  // Distinct key bytes give a node at most 256 transitions, so the 257th, whose input wraps to 0,
  // has to be made by hand.
  for (int i = 0; i < 257; ++i) node.trans.push_back({static_cast<uint8_t>(i), 0, 0});
  std::vector<uint8_t> out;
  EXPECT_DEATH(fst::encode_node(node, 16, fst::NONE_ADDRESS, out),
               ::testing::HasSubstr("assertion failed: node.trans.len() <= 256"));
}

TEST(FstOpen, RejectsBadHeadersAndFooters) {
  auto good = build_bytes({{"a", 0}, {"b", 1}});
  // Header and footer alone take 32 bytes, so each shorter prefix must be refused before any field
  // is believed.
  for (size_t len = 0; len < 32; ++len) {
    auto r = Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(good.data(), len)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, FstError::Kind::Format);
    EXPECT_EQ(r.error().display(),
              "Error opening FST: An unknown error occurred. This usually means you're trying\n"
              "to read data that isn't actually an encoded FST.");
  }
  auto version = good;
  // The version is little-endian, so changing its first byte turns 2 into 3.
  version[0] = 3;
  auto r = Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(version)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().debug(), "Version { expected: 2, got: 3 }");
  EXPECT_THAT(r.error().display(),
              ::testing::StartsWith("Error opening FST: expected API version 2, got API version 3."));
  struct Case {
    uint64_t root;
    bool ok;
  };
  // The real root is 23, the last node byte. 5 lies in the header and 24 is the first footer byte;
  // 0 is refused because this file does contain node bytes.
  for (Case c : {Case{0, false}, Case{5, false}, Case{23, true}, Case{24, false}, Case{UINT64_MAX, false}}) {
    auto bytes = good;
    auto root = le64(c.root);
    std::copy(root.begin(), root.end(), bytes.end() - 8);
    EXPECT_EQ(Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(bytes))).has_value(), c.ok) << c.root;
  }
}

TEST(FstOpen, CorruptNodesGiveErrorsNotCrashes) {
  auto good = build_bytes({{"abc", 1}, {"abd", 2}, {"b", 3}});
  // Every single-byte corruption of the node area either still decodes or
  // fails cleanly; under the sanitizers an out-of-bounds read would abort.
  for (size_t at = 16; at + 16 < good.size(); ++at) {
    for (uint8_t v : {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xC0, 0xFF}) {
      auto bytes = good;
      bytes[at] = v;
      auto fst = Fst::open(OwnedBytes::copy_of(std::span<const uint8_t>(bytes)));
      if (!fst) continue;
      // Results are dropped because a wrong value and an error are both acceptable here.
      for (std::string_view key : {"abc", "abd", "b", "", "zz"}) (void)fst->get(bytes_of(key));
    }
  }
  // Targets are computed as first byte - delta, so they always lie below the
  // node; a delta reaching before the file is refused.
  auto before_file =
      concat({le64(2), le64(0), {0x20, 0x10, static_cast<uint8_t>(0x80 | fst::common_idx('a'))}, le64(1), le64(18)});
  // The node starts at 16 and its delta is 0x20 = 32, so the target would fall below address 0.
  auto result = open_fst(before_file).get(bytes_of("a"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FstError::Kind::CorruptNode);
  auto into_header =
      concat({le64(2), le64(0), {0x00, static_cast<uint8_t>(0xC0 | fst::common_idx('a'))}, le64(1), le64(17)});
  result = open_fst(into_header).get(bytes_of("aaaaaaaaaaaaaaaaaaaaaaaa"));
  // The one-byte root at 17 leads to address 16, whose zero state byte has its count read from the
  // header below. An error or a miss will do, but not a value.
  EXPECT_FALSE(result.has_value() && result->has_value());
}

}  // namespace
}  // namespace lumidex
