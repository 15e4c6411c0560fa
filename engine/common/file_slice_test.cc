/*
 * Exercises byte buffers, file slices and the writer stack on small in-memory strings. Slices are
 * read back as text and compared, so a wrong offset shows up as wrong characters. Range errors end
 * the process and are therefore checked with death tests.
 */
#include "engine/common/file_slice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/common/writer.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;

std::string text(const OwnedBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.len());
}
// Dereferences the result unchecked, which suits these slices: their reads end in
// OwnedBytesHandle, which returns a value.
std::string text(const FileSlice& slice) { return text(*slice.read_bytes()); }

TEST(OwnedBytes, SlicesShareTheStorage) {
  OwnedBytes bytes = OwnedBytes::copy_of(std::string_view("hello world"));
  OwnedBytes world = bytes.slice(6, 11);
  EXPECT_EQ(text(world), "world");
  // Equal addresses prove that the slice points into the original buffer and is not a copy.
  EXPECT_EQ(world.data(), bytes.data() + 6);
  auto [head, tail] = bytes.split(5);
  EXPECT_EQ(text(head), "hello");
  EXPECT_EQ(text(tail), " world");
  tail.advance(1);
  EXPECT_EQ(text(tail), "world");
  tail.advance(5);
  EXPECT_TRUE(tail.is_empty());
  EXPECT_TRUE(OwnedBytes::empty().is_empty());
}

// The view must keep the storage alive after the buffer it was cut from is destroyed.
TEST(OwnedBytes, OutlivesItsSource) {
  OwnedBytes view;
  {
    OwnedBytes bytes(std::vector<uint8_t>{'a', 'b', 'c'});
    view = bytes.slice_from(1);
  }
  EXPECT_EQ(text(view), "bc");
}

TEST(FileSlice, OffsetsAreRelativeToTheSlice) {
  FileSlice file(OwnedBytes::copy_of(std::string_view("0123456789")));
  EXPECT_EQ(file.len(), 10u);
  FileSlice middle = file.slice({2, 8});
  EXPECT_EQ(text(middle), "234567");
  EXPECT_EQ(text(middle.slice_to(2)), "23");
  EXPECT_EQ(text(middle.slice_from(4)), "67");
  EXPECT_EQ(text(middle.slice_from_end(1)), "7");
  auto [a, b] = middle.split(3);
  EXPECT_EQ(text(a), "234");
  EXPECT_EQ(text(b), "567");
  auto [rest, last] = middle.split_from_end(2);
  EXPECT_EQ(text(rest), "2345");
  EXPECT_EQ(text(last), "67");
  EXPECT_EQ(text(*middle.read_bytes_slice({1, 3})), "34");
  EXPECT_EQ(FileSlice::empty().len(), 0u);
}

TEST(FileSliceDeathTest, RangesPastTheEndStop) {
  FileSlice file(OwnedBytes::copy_of(std::string_view("0123")));
  EXPECT_DEATH((void)file.slice({2, 5}), HasSubstr("assertion failed: byte_range.end <= self.len()"));
  // The range {0, 3} fits the 4-byte file but not the 2-byte slice, so it is the slice's own bound
  // that stops it.
  EXPECT_DEATH((void)file.slice_to(2).read_bytes_slice({0, 3}),
               HasSubstr("assertion failed: byte_range.end <= self.len()"));
  // Here 4 - 5 wraps around to a huge start, which fails the start <= end half of the same
  // assertion.
  EXPECT_DEATH((void)file.slice_from_end(5), HasSubstr("assertion failed: byte_range.end <= self.len()"));
}

TEST(Writers, CountAndBuffer) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  // The raw pointer is kept for the terminated() check at the end, while the writer stack is still
  // alive.
  auto* vec = new VecWriter(out);
  CountingWriter counting(std::make_unique<BufferedWriter>(WritePtr(vec), 4));
  ASSERT_TRUE(counting.write_all(std::string_view("ab")).has_value());
  EXPECT_EQ(counting.written_bytes(), 2u);
  EXPECT_TRUE(out->empty());  // still in the buffer
  // With 2 bytes waiting in a 4-byte buffer, 6 more do not fit; all 8 must reach the vector, in
  // order.
  ASSERT_TRUE(counting.write_all(std::string_view("cdefgh")).has_value());
  EXPECT_EQ(counting.written_bytes(), 8u);
  EXPECT_EQ(std::string(out->begin(), out->end()), "abcdefgh");
  ASSERT_TRUE(counting.write_all(std::string_view("i")).has_value());
  // Terminating has to push out whatever is still buffered and pass the call down to the innermost
  // writer.
  ASSERT_TRUE(counting.terminate().has_value());
  EXPECT_EQ(std::string(out->begin(), out->end()), "abcdefghi");
  EXPECT_TRUE(vec->terminated());
}

}  // namespace
}  // namespace lumidex
