#include "engine/fst/node.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumidex::fst {
namespace {

constexpr uint64_t BIG = 0x0123456789ABCDEFull;

// Each node is encoded behind `before` filler bytes (so its targets lie
// below it), then decoded both ways: it must read back as it was built.
TEST(FstNode, EncodedNodesReadBackAsBuilt) {
  const struct {
    const char* name;
    BuilderNode node;
    uint64_t last_addr;  // the node written just before
  } cases[] = {
      {"link to the node before", {false, 0, {{'e', 0, 299}}}, 299},
      {"link to the node before, rare input", {false, 0, {{0xF7, 0, 299}}}, 299},
      {"link with an output", {false, 0, {{'e', 200, 299}}}, 299},
      {"link to the empty node", {false, 0, {{'a', 0, EMPTY_ADDRESS}}}, 299},
      {"link far back, widest fields", {false, 0, {{0x01, UINT64_MAX, 3}}}, 299},
      {"link with output at a pack boundary", {false, 0, {{'/', 0x100, 44}}}, NONE_ADDRESS},
      {"final without transitions", {true, BIG, {}}, 299},
      {"final with one transition", {true, 0, {{'a', 3, 299}}}, 299},
      {"final with outputs", {true, 7, {{'a', BIG, 10}, {'b', 0, EMPTY_ADDRESS}, {'z', 1, 250}}}, 299},
      {"two transitions without outputs", {false, 0, {{'0', 0, 5}, {'9', 0, 299}}}, 299},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(300, 0xAA);
    encode_node(c.node, bytes.size(), c.last_addr, bytes);
    const uint64_t addr = bytes.size() - 1;
    auto read = Node::read(bytes, addr, VERSION);
    ASSERT_TRUE(read.has_value());
    // decode() into a node that held something else first.
    auto in_place = Node::read(bytes, EMPTY_ADDRESS, VERSION).value();
    ASSERT_TRUE(in_place.decode(bytes, addr, VERSION));
    for (const Node& node : {*read, in_place}) {
      EXPECT_EQ(node.is_final(), c.node.is_final);
      EXPECT_EQ(node.final_output(), c.node.is_final ? c.node.final_output : 0);
      EXPECT_EQ(node.first_byte(), 300u);
      ASSERT_EQ(node.len(), c.node.trans.size());
      for (size_t i = 0; i < node.len(); ++i) {
        const Transition t = node.transition(i);
        EXPECT_EQ(t.input, c.node.trans[i].input);
        EXPECT_EQ(t.output, c.node.trans[i].output);
        EXPECT_EQ(t.addr, c.node.trans[i].addr);
      }
    }
  }
}

}  // namespace
}  // namespace lumidex::fst
