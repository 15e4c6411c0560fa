/*
 * Tests the document store by writing stores into memory, reading them back through StoreReader
 * and comparing documents, checkpoints, cache counters and errors. Layout tests look at the raw
 * bytes or decode the skip layers themselves. Corruption tests patch single bytes or wrap a forged
 * block, then check which step reports the error. Many of their offsets are counted from the end
 * of the file and rely on the 24-byte footer, so a change of format means adjusting those numbers
 * as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engine/common/vint.h"
#include "engine/schema/document_binary.h"
#include "engine/store/checkpoint.h"
#include "engine/store/doc_store_footer.h"
#include "engine/store/store_reader.h"
#include "engine/store/store_test_util.h"
#include "engine/store/store_writer.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;
using namespace lumidex::testing;

// Decodes the serialised blocks lying back to back in one layer and joins their checkpoints.
// `deserialize` advances the cursor, which ends the loop; `block_sizes` receives the number of
// checkpoints in each block.
std::vector<Checkpoint> checkpoints_of_layer(const OwnedBytes& layer, std::vector<size_t>* block_sizes = nullptr) {
  std::vector<Checkpoint> out;
  auto cursor = layer.as_slice();
  CheckpointBlock block;
  while (!cursor.empty()) {
    EXPECT_TRUE(block.deserialize(cursor).has_value());
    if (block_sizes) block_sizes->push_back(block.size());
    out.insert(out.end(), block.checkpoints.begin(), block.checkpoints.end());
  }
  return out;
}

StoreReader open_store(std::vector<uint8_t> bytes) {
  auto reader = StoreReader::open(slice_of(std::move(bytes)));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(reader.has_value()) << reader.error().display();
  return *std::move(reader);
}

TEST(StoreTest, OneSmallDocumentIsByteExact) {
  std::vector<uint8_t> bytes = write_store({"hello"}, Compressor::None);
  // Small numbers take one VInt byte with the top bit set to mark the last byte, so 5 is 0x85. The
  // checkpoint block holds its count, first document, first byte, then a document count and a byte
  // length per checkpoint.
  std::vector<uint8_t> expected = {
      0x85, 'h',  'e',  'l',  'l',  'o',           // the block: VInt length, document
      0x81, 0x85,                                  // one layer, ending 5 bytes in
      0x81, 0x80, 0x80, 0x81, 0x86,                // one checkpoint: docs 0..1, bytes 0..6
      6,    0,    0,    0,    0,    0,   0, 0, 0,  // data length, compressor "none"
  };
  // The 9 footer bytes above plus 15 zero bytes make up the 24-byte footer.
  expected.insert(expected.end(), 15, 0);
  EXPECT_EQ(bytes, expected);
  StoreReader reader = open_store(bytes);
  EXPECT_EQ(reader.skip_index().num_layers(), 1u);
  EXPECT_EQ(text_of(*reader.get_document_bytes(0)), "hello");
}

TEST(StoreTest, DocumentsRoundTripThroughTheirBinaryForm) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), Compressor::Lz4);
  std::vector<Document> docs(3);
  for (int i = 0; i < 3; ++i) {
    docs[i].add_text(Field::from_field_id(0), "invoice-" + std::to_string(i) + ".pdf");
    // Field 1 is left out on purpose, so the ids in the documents are not consecutive.
    docs[i].add_text(Field::from_field_id(2), "prod-assets");
    ASSERT_TRUE(writer.store(docs[i]).has_value());
  }
  ASSERT_TRUE(writer.close().has_value());
  StoreReader reader = open_store(*out);
  for (DocId doc = 0; doc < 3; ++doc) {
    auto read = reader.get(doc);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, docs[doc]);
    // The store must hand back exactly the serialiser's output, without its own length prefix.
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(BinarySerializable<Document>::serialize(docs[doc], encoded).has_value());
    auto raw = reader.get_document_bytes(doc);
    EXPECT_EQ(std::vector<uint8_t>(raw->as_slice().begin(), raw->as_slice().end()), encoded);
  }
}

TEST(StoreTest, DocumentsThatDoNotFitTheSchemaAreCorruptionNotACrash) {
  auto builder = Schema::builder();
  const Field name = builder.add_text_field("name", TEXT | STORED);
  builder.add_text_field("bucket", TEXT | STORED);
  const Schema schema = std::move(builder).build();

  std::vector<Document> docs(3);
  docs[0].add_text(name, "fine.txt");
  docs[1].add_text(name, "a.txt");
  // The schema has only fields 0 and 1. The writer is given no schema, so it stores this document
  // and the next without complaint; the mismatch shows up only in the checked `get`.
  docs[1].add_text(Field::from_field_id(7), "no such field");
  docs[2].add_field_value(name, Value::u64(42));  // a number in a text field
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), Compressor::Lz4);
  for (const Document& doc : docs) ASSERT_TRUE(writer.store(doc).has_value());
  ASSERT_TRUE(writer.close().has_value());
  StoreReader reader = open_store(*out);

  auto fine = reader.get(0, schema);
  ASSERT_TRUE(fine.has_value()) << fine.error().display();
  // Document 0 has no "bucket" value, and that is no error: only values that are present are
  // checked.
  EXPECT_EQ(schema.to_json(*fine), R"({"name":["fine.txt"]})");
  struct Case {
    DocId doc;
    const char* fragment;
  };
  for (const Case& c : {Case{1, "names field 7"}, Case{2, "another type than field \"name\""}}) {
    auto read = reader.get(c.doc, schema);
    ASSERT_FALSE(read.has_value()) << c.doc;
    ASSERT_EQ(read.error().kind(), LumidexError::Kind::DataCorruption);
    EXPECT_THAT(read.error().data_corruption().comment, HasSubstr(c.fragment));
  }
}

TEST(StoreTest, Lz4BlockStartsWithUncompressedLength) {
  std::vector<uint8_t> bytes = write_store({std::string(1000, 'a')}, Compressor::Lz4);
  // The length prefix is little-endian. The document's own length of 1000 needs 10 bits, which
  // takes two VInt bytes of 7 bits each.
  uint32_t announced = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
  EXPECT_EQ(announced, 1002u);  // two VInt bytes + the document
  EXPECT_LT(bytes.size(), 200u);
  // The footer is 8 bytes of data length, 1 byte of compressor id and 15 zero bytes, so the id
  // lies 16 bytes before the end.
  EXPECT_EQ(bytes[bytes.size() - 16], 1);  // compressor id
  EXPECT_EQ(text_of(*open_store(bytes).get_document_bytes(0)), std::string(1000, 'a'));
}

TEST(StoreTest, LargeDocumentClosesItsOwnBlock) {
  std::vector<std::string> docs = {"small", std::string(20000, 'x'), "after"};
  StoreReader reader = open_store(write_store(docs));
  auto checkpoints = *reader.block_checkpoints();
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints[0].doc_start, 0u);
  // A block closes after the document that overfills it, not before, so the large document shares
  // a block with "small" and only "after" starts a new one.
  EXPECT_EQ(checkpoints[0].doc_end, 2u);  // "small" + the large one close the block
  EXPECT_EQ(checkpoints[1].doc_start, 2u);
  EXPECT_EQ(checkpoints[1].doc_end, 3u);
  for (DocId doc = 0; doc < 3; ++doc) EXPECT_EQ(text_of(*reader.get_document_bytes(doc)), docs[doc]);
}

TEST(StoreTest, NineBlocksMakeTwoLayers) {
  std::vector<std::string> docs;
  // Each document is big enough to close its own block, which gives nine checkpoints in the bottom
  // layer.
  for (int i = 0; i < 9; ++i) docs.push_back(std::string(16385, static_cast<char>('a' + i)));
  StoreReader reader = open_store(write_store(docs));
  ASSERT_EQ(reader.skip_index().num_layers(), 2u);
  std::vector<size_t> top_blocks;
  std::vector<size_t> bottom_blocks;
  auto top = checkpoints_of_layer(reader.skip_index().layers()[0], &top_blocks);
  auto bottom = checkpoints_of_layer(reader.skip_index().layers()[1], &bottom_blocks);
  EXPECT_EQ(top_blocks, std::vector<size_t>{2});
  // A checkpoint block holds eight entries, so nine split into 8 and 1. Each of these two blocks
  // gets one checkpoint in the top layer, covering documents 0..8 and 8..9.
  EXPECT_EQ(bottom_blocks, (std::vector<size_t>{8, 1}));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].doc_end, 8u);
  EXPECT_EQ(top[1].doc_start, 8u);
  EXPECT_EQ(top[1].doc_end, 9u);
  // Byte ranges in the top layer point into the layer below, not into the data area, so the last
  // one ends where the bottom layer ends.
  EXPECT_EQ(top[1].byte_end, reader.skip_index().layers()[1].len());
  for (DocId doc = 0; doc < 9; ++doc) EXPECT_EQ(text_of(*reader.get_document_bytes(doc)), docs[doc]);
}

TEST(StoreTest, ManyDocumentsReadBackInAnyOrder) {
  std::vector<std::string> docs;
  for (int i = 0; i < 5000; ++i) docs.push_back("document number " + std::to_string(i * 7919));
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    StoreReader reader = open_store(write_store(docs, compressor, 512));
    // An entry takes about 25 bytes, so a 512-byte block holds around 21 documents and the store
    // has some 240 blocks. With eight checkpoints to a block, anything above 64 data blocks needs
    // a third layer.
    EXPECT_GE(reader.skip_index().num_layers(), 3u);
    // The fixed seed makes a failing lookup repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
      DocId doc = rng() % docs.size();
      EXPECT_EQ(text_of(*reader.get_document_bytes(doc)), docs[doc]);
    }
    EXPECT_EQ(*reader.num_docs(), 5000u);
  }
}

TEST(StoreTest, LookupBeyondTheLastDocumentFails) {
  StoreReader reader = open_store(write_store({"a", "b", "c"}));
  // 3 is the first number past the end, the boundary where an off-by-one in the seek would show.
  for (DocId doc : {3u, 4u, 1000000u}) {
    auto result = reader.get_document_bytes(doc);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), LumidexError::Kind::InvalidArgument);
    EXPECT_EQ(result.error().text(), "Failed to lookup Doc #" + std::to_string(doc));
  }
}

TEST(StoreTest, EmptyStoreHasNoDocuments) {
  StoreReader reader = open_store(write_store({}));
  // With no data block there is no checkpoint and so no layer; the count and the lookup below must
  // cope with an empty skip index.
  EXPECT_EQ(reader.skip_index().num_layers(), 0u);
  EXPECT_EQ(*reader.num_docs(), 0u);
  EXPECT_FALSE(reader.get_document_bytes(0).has_value());
}

TEST(StoreTest, SecondReadOfABlockIsACacheHit) {
  StoreReader reader = open_store(write_store({"a", "b"}));
  ASSERT_TRUE(reader.get_document_bytes(0).has_value());
  // The fields are hits, then misses.
  EXPECT_EQ(reader.cache_stats(), (CacheStats{0, 1}));
  ASSERT_TRUE(reader.get_document_bytes(0).has_value());
  EXPECT_EQ(reader.cache_stats(), (CacheStats{1, 1}));
  ASSERT_TRUE(reader.get_document_bytes(1).has_value());  // same block
  EXPECT_EQ(reader.cache_stats(), (CacheStats{2, 1}));
}

TEST(StoreTest, CacheEvictsTheLeastRecentlyUsedBlock) {
  std::vector<std::string> docs;
  for (int i = 0; i < 102; ++i) docs.push_back(std::string(40, static_cast<char>('A' + i % 50)));
  // Each document takes 41 bytes with its prefix, well over the block size of 16.
  StoreReader reader = open_store(write_store(docs, Compressor::Lz4, 16));  // one block per document
  // Fills the default capacity of 100 exactly, with 100 misses and no eviction yet.
  for (DocId doc = 0; doc < 100; ++doc) ASSERT_TRUE(reader.get_document_bytes(doc).has_value());
  // Without this read block 0 would be the oldest and the next miss would evict it instead of
  // block 1.
  ASSERT_TRUE(reader.get_document_bytes(0).has_value());    // hit: 0 becomes most recent
  ASSERT_TRUE(reader.get_document_bytes(100).has_value());  // miss: evicts 1
  EXPECT_EQ(reader.cache_stats(), (CacheStats{1, 101}));
  ASSERT_TRUE(reader.get_document_bytes(0).has_value());  // still cached
  ASSERT_TRUE(reader.get_document_bytes(1).has_value());  // evicted
  // Reading 0 adds the second hit and reading 1 the 102nd miss, which shows that eviction follows
  // use and not insertion order.
  EXPECT_EQ(reader.cache_stats(), (CacheStats{2, 102}));
}

TEST(StoreTest, StackingShiftsDocumentsAndBytes) {
  std::vector<uint8_t> first_docs_store = write_store({"s0", "s1", "s2"}, Compressor::Lz4, 1);
  StoreReader other = open_store(first_docs_store);
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), Compressor::Lz4, 1);  // one block per document
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.store_bytes(as_bytes("f" + std::to_string(i))).has_value());
  ASSERT_TRUE(writer.store_bytes(as_bytes("tail")).has_value());  // left in the open block
  ASSERT_TRUE(writer.stack(other).has_value());
  // Five "f" documents, "tail" and the three stacked ones.
  EXPECT_EQ(writer.num_docs(), 9u);
  ASSERT_TRUE(writer.store_bytes(as_bytes("last")).has_value());
  ASSERT_TRUE(writer.close().has_value());
  StoreReader reader = open_store(*out);
  std::vector<std::string> expected = {"f0", "f1", "f2", "f3", "f4", "tail", "s0", "s1", "s2", "last"};
  for (DocId doc = 0; doc < expected.size(); ++doc) EXPECT_EQ(text_of(*reader.get_document_bytes(doc)), expected[doc]);
  auto mine = *reader.block_checkpoints();
  auto theirs = *other.block_checkpoints();
  // Six blocks come before the stacked ones and one after, for "last"; the stacked blocks keep
  // their number.
  ASSERT_EQ(mine.size(), 6 + theirs.size() + 1);
  // The end of the block holding "tail" is where the stacked data begins, so each copied byte
  // range moves by this amount and each document number by 6.
  uint64_t shift = mine[5].byte_end;
  for (size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_EQ(mine[6 + i].doc_start, theirs[i].doc_start + 6);
    EXPECT_EQ(mine[6 + i].byte_start, theirs[i].byte_start + shift);
    EXPECT_EQ(mine[6 + i].byte_end, theirs[i].byte_end + shift);
  }
}

// Here the five documents still share one open block when the other store is stacked. It has to be
// closed first, or the stacked block would not begin at document 5.
TEST(StoreTest, StackingAStoreOfThreeAfterFiveDocuments) {
  StoreReader other = open_store(write_store({"x", "y", "z"}));
  auto out = std::make_shared<std::vector<uint8_t>>();
  StoreWriter writer(std::make_unique<VecWriter>(out), Compressor::Lz4);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.store_bytes(as_bytes(std::to_string(i))).has_value());
  ASSERT_TRUE(writer.stack(other).has_value());
  ASSERT_TRUE(writer.close().has_value());
  StoreReader reader = open_store(*out);
  EXPECT_EQ(text_of(*reader.get_document_bytes(5)), "x");
  EXPECT_EQ(text_of(*reader.get_document_bytes(7)), "z");
  auto checkpoints = *reader.block_checkpoints();
  ASSERT_EQ(checkpoints.size(), 2u);
  // The stacked block covers documents 5..8, starts where the first block ends and reaches the end
  // of the data area.
  EXPECT_EQ(checkpoints[1], (Checkpoint{5, 8, checkpoints[0].byte_end, reader.data().len()}));
}

TEST(StoreTest, RawIterationSkipsDeletedDocuments) {
  std::vector<std::string> docs;
  for (int i = 0; i < 300; ++i) docs.push_back("doc" + std::to_string(i));
  StoreReader reader = open_store(write_store(docs, Compressor::Lz4, 64));
  std::vector<std::string> seen;
  auto result = reader.for_each_raw([](DocId doc) { return doc % 3 != 0; },
                                    [&](DocId doc, const OwnedBytes& bytes) {
                                      EXPECT_EQ(text_of(bytes), docs[doc]);
                                      seen.push_back(text_of(bytes));
                                    });
  ASSERT_TRUE(result.has_value());
  // The filter drops the 100 multiples of 3 from 0 to 297. Both ends of the result sit next to a
  // boundary: 0 is dropped and 299 is kept.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.front(), "doc1");
  EXPECT_EQ(seen.back(), "doc299");
}

TEST(StoreTest, UnavailableCompressorsFailOnBothPaths) {
  struct Case {
    Compressor compressor;
    const char* message;
  };
  for (const Case& c : {Case{Compressor::Brotli, "brotli-compression feature flag not activated"},
                        Case{Compressor::Snappy, "snappy-compression feature flag not activated"},
                        Case{Compressor::Zstd, "zstd-compression feature flag not activated"}}) {
    auto out = std::make_shared<std::vector<uint8_t>>();
    StoreWriter writer(std::make_unique<VecWriter>(out), c.compressor);
    // This succeeds because the small document only waits in the open block; compression, and with
    // it the error, comes at close.
    ASSERT_TRUE(writer.store_bytes(as_bytes("doc")).has_value());
    auto closed = writer.close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().io_error().message, c.message);

    std::vector<uint8_t> bytes = write_store({"doc"}, Compressor::None);
    // Only the compressor id in the footer changes. Opening still succeeds, since the id is a
    // known one, and the first block read reports the missing codec.
    bytes[bytes.size() - 16] = compressor_id(c.compressor);
    auto read = open_store(bytes).get_document_bytes(0);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().io_error().message, c.message);
  }
}

TEST(StoreTest, OpenRejectsShortAndBadFooters) {
  // One byte less than the footer, the largest size that must be refused.
  auto too_short = StoreReader::open(slice_of(std::vector<uint8_t>(23)));
  ASSERT_FALSE(too_short.has_value());
  EXPECT_EQ(too_short.error().io_error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(too_short.error().io_error().message,
            "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=23).");

  std::vector<uint8_t> bytes = write_store({"doc"});
  // An id outside the known ones is refused at open, unlike the known but unavailable compressors
  // above.
  bytes[bytes.size() - 16] = 5;
  auto bad_id = StoreReader::open(slice_of(bytes));
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().io_error().message, "unknown compressor id 5");

  std::span<const uint8_t> short_footer = std::span(bytes).first(10);
  EXPECT_EQ(DocStoreFooter::deserialize(short_footer).error().message, "failed to fill whole buffer");
}

// A one-document lz4 store around a forged block.
std::vector<uint8_t> with_block(std::vector<uint8_t> block) {
  // The block is followed by a one-layer skip index and a footer that agree with its size, so
  // opening succeeds and only the decompression can fail.
  std::vector<uint8_t> out = block;
  std::vector<uint8_t> layer;
  CheckpointBlock checkpoints;
  checkpoints.push({0, 1, 0, block.size()});
  checkpoints.serialize(layer);
  VInt::serialize_into_vec(1, out);
  // With a single layer, its end offset is simply its size.
  VInt::serialize_into_vec(layer.size(), out);
  out.insert(out.end(), layer.begin(), layer.end());
  DocStoreFooter{block.size(), Compressor::Lz4}.serialize(out);
  return out;
}

TEST(StoreTest, CorruptLz4BlocksAreInvalidData) {
  std::vector<uint8_t> good = write_store({std::string(100, 'q')});
  // Removes the 24-byte footer and the 7-byte skip index: layer count, layer end offset and five
  // single-byte numbers of the checkpoint block. This holds only while the compressed length is
  // below 128 and fits one VInt byte.
  uint32_t compressed_len = static_cast<uint32_t>(good.size() - 24 - 7);
  std::vector<uint8_t> good_block(good.begin(), good.begin() + compressed_len);
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    const char* message;
  };
  std::vector<uint8_t> longer = good_block;
  // The low byte comes first, so 101 (100 bytes and their prefix) becomes 102 without a carry.
  longer[0] += 1;  // announces one byte more than the block expands to
  std::vector<uint8_t> huge = good_block;
  huge[3] = 0x7f;  // announces ~2 GB
  // Announces 4 bytes of output, but the 0xff bytes open an LZ4 literal run whose length is still
  // being extended when the input ends.
  std::vector<uint8_t> garbage = {4, 0, 0, 0, 0xff, 0xff, 0xff};
  for (const Case& c : {
           Case{"shorter than its prefix", {1, 2, 3}, "shorter than its 4-byte length prefix"},
           Case{"longer length", longer, "doc store block not completely decompressed, data corruption"},
           Case{"huge length", huge, "doc store block not completely decompressed, data corruption"},
           Case{"garbage", garbage, "lz4 block decompression failed"},
       }) {
    StoreReader reader = open_store(with_block(c.block));
    auto result = reader.get_document_bytes(0);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().io_error().kind, IoErrorKind::InvalidData) << c.name;
    EXPECT_THAT(result.error().io_error().message, HasSubstr(c.message)) << c.name;
  }
}

// Nothing is asserted about the results, as some flips may still leave a readable store. The test
// passes when no open, lookup or scan crashes, and gains most when run under a sanitizer.
TEST(StoreTest, EveryTruncationOrBitFlipFailsCleanly) {
  std::vector<std::string> docs;
  for (int i = 0; i < 40; ++i) docs.push_back("document " + std::to_string(i));
  std::vector<uint8_t> bytes = write_store(docs, Compressor::Lz4, 64);
  auto probe = [&](std::vector<uint8_t> corrupt) {
    auto reader = StoreReader::open(slice_of(std::move(corrupt)));
    if (!reader) return;
    // Documents are numbered 0 to 39, so 40 also probes the lookup past the end.
    for (DocId doc = 0; doc < 41; ++doc) (void)reader->get_document_bytes(doc);
    (void)reader->for_each_raw({}, [](DocId, const OwnedBytes&) {});
  };
  for (size_t len = 0; len < bytes.size(); ++len) probe(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len));
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Flips the lowest bit, the top bit that ends a VInt, and the whole byte.
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> corrupt = bytes;
      corrupt[at] ^= flip;
      probe(std::move(corrupt));
    }
  }
}

TEST(StoreTest, SkipLayerPointingOutsideIsInvalidData) {
  std::vector<uint8_t> bytes = write_store({"a"}, Compressor::None);
  // data: 81 'a'; skip: 81 85 | 81 80 80 81 82. Make the block's byte start 100.
  bytes[2 + 2 + 2] = 0xe4;
  // 0xe4 is 100 with the VInt end bit set, so the block claims bytes 100..102 of a 2-byte data
  // area. The layer table is intact, so opening succeeds and the range check in `read_block`
  // reports the error.
  auto result = open_store(bytes).get_document_bytes(0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().io_error().kind, IoErrorKind::InvalidData);
}

TEST(StoreDeathTest, CheckpointsMustBeContiguous) {
  CheckpointBlock block;
  block.push({0, 2, 0, 10});
  // The byte ranges join at 10, so the missing document 2 alone must trigger the assertion.
  EXPECT_DEATH(block.push({3, 4, 10, 20}), HasSubstr("assertion failed: checkpoint.follows(prev_checkpoint)"));
}

}  // namespace
}  // namespace lumidex
