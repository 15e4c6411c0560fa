/*
 * Checks merging by building real segments in a temporary index, merging them and comparing the
 * result with an independently made equivalent. `Fixture` owns the index and schema, turns groups
 * of documents into segments, marks documents deleted and calls the merger directly. Expected
 * results come either from indexing the surviving documents afresh, compared as text through
 * `dump`, or from `reference_merge`, a plain document-by-document merge compared file by file. The
 * remaining tests cover the position gap helper, the document limit, the `merge_segments` entry
 * point and the choice and checking of n-gram sections.
 */
#include "engine/indexer/index_merger.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/alive_bitset.h"
#include "engine/directory/mmap_directory.h"
#include "engine/indexer/delta_computer.h"
#include "engine/indexer/index_writer.h"
#include "engine/indexer/merger.h"
#include "engine/indexer/term_ngrams_file.h"
#include "engine/store/store_reader.h"
#include "engine/termdict/term_merger.h"

namespace lumidex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Budget for the single indexing thread. `write_segments` promises one segment per group, so a
// group has to be small enough to be written out whole by its commit; several tests assert the
// number of segments they get back.
constexpr size_t HEAP = 12'000'000;

// The members depend on their declaration order: `builder` comes first, each field registers
// itself with it, and `schema` is built after the last field. `index` is optional because it can
// only be created in the constructor body, once the schema exists.
struct Fixture {
  explicit Fixture(IndexSettings settings = {}) {
    auto directory = MmapDirectory::create_from_tempdir().value();
    index = IndexBuilder().schema(schema).settings(settings).create(std::make_unique<MmapDirectory>(directory)).value();
  }

  // An empty `tag_text` leaves the tag field out of the document altogether, while `name` is added
  // even when its text is empty.
  Document doc(const std::string& name_text, const std::string& tag_text = "") const {
    Document document;
    document.add_text(name, name_text);
    if (!tag_text.empty()) document.add_text(tag, tag_text);
    return document;
  }

  // One segment per group of documents, in the order given (merging off).
  std::vector<Segment> write_segments(const std::vector<std::vector<Document>>& groups) const {
    // A single thread keeps the documents of a group in the order they were added, which the tests
    // rely on when they name documents by doc id.
    IndexWriter writer = index->writer_with_num_threads(1, HEAP).value();
    SegmentUpdater updater = writer.segment_updater();
    // With a merge policy active, a commit could replace segments already collected in `out`, and
    // the one-segment-per-group result would no longer hold.
    updater.set_merge_policy(std::make_shared<NoMergePolicy>());
    // Starts with the segments the index already has, so a second call on the same fixture returns
    // just the segments it wrote itself. Tests use this to write the expected segment after the
    // sources.
    std::set<SegmentId> seen;
    std::vector<SegmentMeta> before = index->searchable_segment_metas().value();
    for (const SegmentMeta& meta : before) seen.insert(meta.id());
    std::vector<Segment> out;
    for (const auto& group : groups) {
      for (const Document& document : group) EXPECT_TRUE(writer.add_document(document).has_value());
      EXPECT_TRUE(writer.commit().has_value());
      std::vector<SegmentMeta> metas = index->searchable_segment_metas().value();
      for (const SegmentMeta& meta : metas) {
        // `insert(...).second` is true for an id not met before. As the check runs after each
        // commit, `out` follows the order of the groups whatever order the metas are listed in.
        if (seen.insert(meta.id()).second) out.push_back(index->segment(meta));
      }
    }
    return out;
  }

  // The merge of `sources` into a new segment, through the merger directly.
  Segment merge(const std::vector<Segment>& sources) const {
    // The merged segment is not committed to the index here, so the caller has to hold on to the
    // returned `Segment` to read it.
    IndexMerger merger = IndexMerger::open(schema, index->settings(), sources).value();
    Segment merged = index->new_segment();
    SegmentSerializer serializer = SegmentSerializer::for_segment(merged, true).value();
    uint32_t num_docs = merger.write(std::move(serializer)).value();
    // The document count is known once `write` has returned it; the returned segment carries it in
    // its meta, which `dump` and the `max_doc` checks read.
    return merged.with_max_doc(num_docs);
  }

  // `segment` with the documents of `deleted` marked deleted.
  Segment with_deletes(const Segment& segment, const std::vector<DocId>& deleted) const {
    // `deleted` must hold distinct ids below `max_doc`. The index into `alive` is unchecked, and
    // the meta takes its delete count from the list's size, so a repeated id would be counted
    // twice but clear one bit.
    std::vector<bool> alive(segment.meta().max_doc(), true);
    for (DocId doc : deleted) alive[doc] = false;
    SegmentMeta meta = segment.meta().with_delete_meta(static_cast<uint32_t>(deleted.size()), 1);
    // The delete file is written through the segment made from the new meta, and that segment is
    // returned; the one passed in still describes the documents without deletes.
    Segment out = index->segment(meta);
    auto write = out.open_write(SegmentFileKind::Delete).value();
    EXPECT_TRUE(write->write_all(AliveBitSet::serialize(alive)).has_value());
    EXPECT_TRUE(write->terminate().has_value());
    return out;
  }

  // Only the record option varies between fields made this way; the tokenizer is the same and
  // norms are on, so differences in the merged files come from what the postings record.
  static TextOptions indexed(IndexRecordOption option) {
    return TextOptions().set_indexing_options(
        TextFieldIndexing().set_tokenizer("default").set_index_option(option).set_fieldnorms(true));
  }

  SchemaBuilder builder;
  Field name = builder.add_text_field("name", TEXT | STORED);
  Field tag = builder.add_text_field("tag", TEXT);
  // Every other way a field can be indexed, for the merge's byte equality.
  Field counted = builder.add_text_field("counted", indexed(IndexRecordOption::WithFreqs));
  Field basic = builder.add_text_field("basic", indexed(IndexRecordOption::Basic));
  // A field without norms: a source with deletes cannot recount its tokens.
  Field plain = builder.add_text_field(
      "plain", TextOptions().set_indexing_options(TextFieldIndexing().set_tokenizer("default").set_fieldnorms(false)));
  // Moves the builder's contents out, so any further field has to be declared above this line.
  Schema schema = std::move(builder).build();
  std::optional<Index> index;
};

// Everything a search can see of a segment's live documents, as text: per
// field the token count, every term with its postings and positions, the
// norms, then every stored document.
std::string dump(const Segment& segment) {
  SegmentReader reader = SegmentReader::open(segment).value();
  std::string out = fmt::format("docs {}\n", reader.num_docs());
  for (const auto& [field, entry] : segment.schema().fields()) {
    auto inverted_index = reader.inverted_index(field).value();
    out += fmt::format("field {} tokens {}\n", entry.name(), inverted_index->total_num_tokens());
    auto stream = inverted_index->terms().stream();
    while (stream.advance()) {
      auto key = stream.key();
      out += "  " + std::string(key.begin(), key.end()) + ":";
      // The richest option is requested for every field, including those indexed with less. Both
      // sides of a comparison are read the same way, so the texts stay comparable.
      auto postings =
          inverted_index->read_postings_from_terminfo(stream.value().value(), IndexRecordOption::WithFreqsAndPositions)
              .value();
      std::vector<uint32_t> positions;
      // Postings start out on their first document, so `doc()` is read before the first
      // `advance()`.
      for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
        EXPECT_TRUE(postings.positions(positions).has_value());
        // A term at position 1 of document 0 and at positions 0 and 2 of document 1 gives `
        // 0x1@[1] 1x2@[0,2]`, followed by ` (df 2)`.
        out += fmt::format(" {}x{}@[{}]", doc, postings.term_freq(), fmt::join(positions, ","));
      }
      out += fmt::format(" (df {})\n", postings.doc_freq());
    }
    if (!entry.has_fieldnorms()) continue;
    auto norms = reader.get_fieldnorms_reader(field).value();
    out += "  norms";
    // Prints the stored norm ids rather than the values they decode to, so the comparison is on
    // exactly what the merge has to copy.
    for (DocId doc : reader.doc_ids_alive()) out += fmt::format(" {}", norms.norm_id(doc));
    out += "\n";
  }
  StoreReader store = StoreReader::open(reader.store_file()).value();
  for (DocId doc : reader.doc_ids_alive()) {
    OwnedBytes bytes = store.get_document_bytes(doc).value();
    // Works on the bytes of single documents, so two stores that divide the same documents into
    // blocks differently still give the same text.
    out += fmt::format("stored {}\n", fmt::join(bytes.as_slice(), " "));
  }
  return out;
}

// The first value is a gap from zero, so 3, 4, 10 becomes 3, 1, 6. The later calls show that
// nothing carries over: the gap of the second list is not taken from 10, and a shorter or empty
// input returns no leftovers of the longer one.
TEST(DeltaComputer, GapsFromZeroInAReusedBuffer) {
  DeltaComputer computer;
  std::vector<uint32_t> first = {3, 4, 10};
  EXPECT_THAT(computer.compute_delta(first), ElementsAre(3, 1, 6));
  std::vector<uint32_t> second = {0};
  EXPECT_THAT(computer.compute_delta(second), ElementsAre(0));
  EXPECT_TRUE(computer.compute_delta({}).empty());
}

TEST(IndexMerger, MergeOfOneDocumentSegmentsEqualsOneSegmentOfTheSameDocuments) {
  Fixture f;
  // The texts include a word repeated within a document, words shared by several sources, words
  // found in one source and documents without a tag, so merged terms draw on varying sets of
  // sources.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Alpha beta", "x"},          {"beta gamma beta", ""}, {"photos 2024 beta", "y z"}, {"alpha", "x"},
      {"a b c d e f g h i j", "x"}, {"gamma", ""},           {"delta alpha gamma", "z"},  {"beta", "w"}};
  std::vector<std::vector<Document>> one_each;
  std::vector<Document> all;
  for (const auto& [name, tag] : texts) {
    one_each.push_back({f.doc(name, tag)});
    all.push_back(f.doc(name, tag));
  }
  std::vector<Segment> sources = f.write_segments(one_each);
  ASSERT_EQ(sources.size(), 8u);
  Segment merged = f.merge(sources);
  EXPECT_EQ(merged.meta().max_doc(), 8u);
  // Written into the same index after the merge; the helper returns only this new segment, hence
  // the expected size of one.
  std::vector<Segment> single = f.write_segments({all});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(dump(merged), dump(single[0]));
}

TEST(IndexMerger, SourceOrderIsDocumentOrder) {
  Fixture f;
  std::vector<Segment> sources = f.write_segments({{f.doc("one"), f.doc("two")}, {f.doc("three")}});
  ASSERT_EQ(sources.size(), 2u);
  // Passing the sources in reverse of their commit order shows that the order of the list decides
  // the new doc ids, not the order of writing.
  Segment merged = f.merge({sources[1], sources[0]});
  std::vector<Segment> expected = f.write_segments({{f.doc("three"), f.doc("one"), f.doc("two")}});
  EXPECT_EQ(dump(merged), dump(expected.back()));
  IndexMerger merger = IndexMerger::open(f.schema, f.index->settings(), {sources[1], sources[0]}).value();
  // `segment_ord` is the position in the list given to `open`. New document 0 is document 0 of
  // `sources[1]` ("three"), now ordinal 0; new documents 1 and 2 are documents 0 and 1 of
  // `sources[0]`, now ordinal 1.
  EXPECT_THAT(merger.get_doc_id_mapping().new_doc_id_to_old,
              ElementsAre(DocAddressInSource{0, 0}, DocAddressInSource{0, 1}, DocAddressInSource{1, 1}));
}

TEST(IndexMerger, DeletedDocumentsAndTheirTermsAreLeftOut) {
  Fixture f;
  std::vector<Segment> sources = f.write_segments({
      {f.doc("keep first", "t"), f.doc("gone only", "t u"), f.doc("keep last third", "t")},
      {f.doc("gone whole", "v")},
      {f.doc("keep tail")},
  });
  ASSERT_EQ(sources.size(), 3u);
  Segment with_hole = f.with_deletes(sources[0], {1});
  Segment all_deleted = f.with_deletes(sources[1], {0});

  IndexMerger merger = IndexMerger::open(f.schema, f.index->settings(), {with_hole, all_deleted, sources[2]}).value();
  EXPECT_EQ(merger.readers().size(), 2u) << "a source without live documents is not opened";
  EXPECT_EQ(merger.max_doc(), 3u);
  // Ordinals count the opened readers, not the sources passed in. The fully deleted source takes
  // no ordinal, so "keep tail" from the third source is at ordinal 1, and old document 2 of the
  // first source moves up to new id 1.
  EXPECT_THAT(merger.get_doc_id_mapping().new_doc_id_to_old,
              ElementsAre(DocAddressInSource{0, 0}, DocAddressInSource{2, 0}, DocAddressInSource{0, 1}));

  Segment merged = f.merge({with_hole, all_deleted, sources[2]});
  std::vector<Segment> expected =
      f.write_segments({{f.doc("keep first", "t"), f.doc("keep last third", "t"), f.doc("keep tail")}});
  // Terms only deleted documents held ("gone", "only", "whole", "u", "v")
  // are absent, and token counts are those of the live documents.
  const std::string merged_dump = dump(merged);
  EXPECT_EQ(merged_dump, dump(expected.back()));
  // Stored documents are dumped as numbers, so a match for "gone" could only come from the term
  // listing.
  EXPECT_THAT(merged_dump, ::testing::Not(HasSubstr("gone")));
}

TEST(IndexMerger, LargeStoresAreStackedSmallOnesRecompressed) {
  IndexSettings settings;
  settings.docstore_blocksize = 1;  // one block per document
  Fixture f(settings);
  // Six blocks just reach `MIN_BLOCKS_TO_STACK` and five fall one short. With the small store in
  // the middle, the writer has to go from stacking to copying single documents and back again.
  std::vector<Document> six, five;
  for (int i = 0; i < 6; ++i) six.push_back(f.doc(fmt::format("stacked number {}", i)));
  for (int i = 0; i < 5; ++i) five.push_back(f.doc(fmt::format("copied number {}", i)));
  std::vector<Segment> sources = f.write_segments({six, five, six});
  ASSERT_EQ(sources.size(), 3u);
  Segment merged = f.merge(sources);

  std::vector<Document> all = six;
  all.insert(all.end(), five.begin(), five.end());
  all.insert(all.end(), six.begin(), six.end());
  EXPECT_EQ(dump(merged), dump(f.write_segments({all}).back()));

  // The first store's compressed blocks are taken over byte for byte.
  auto source_store = StoreReader::open(SegmentReader::open(sources[0]).value().store_file()).value();
  auto merged_store = StoreReader::open(SegmentReader::open(merged).value().store_file()).value();
  auto source_bytes = source_store.data().read_bytes().value();
  auto merged_bytes = merged_store.data().read_bytes().value();
  // The three-iterator `std::equal` below reads as many merged bytes as the source has, so the
  // merged data must be at least that long before it is called.
  ASSERT_GE(merged_bytes.len(), source_bytes.len());
  EXPECT_TRUE(
      std::equal(source_bytes.as_slice().begin(), source_bytes.as_slice().end(), merged_bytes.as_slice().begin()));
  // One block per document, whether stacked or copied: 6 + 5 + 6 = 17.
  EXPECT_EQ(merged_store.block_checkpoints().value().size(), 17u);
}

// Seven blocks would be enough for stacking, but whole blocks would bring the deleted documents 0
// and 6 along. The store must be copied document by document, leaving old documents 1 to 5.
TEST(IndexMerger, RecompressesAStoreWithDeletesEvenWhenLarge) {
  IndexSettings settings;
  settings.docstore_blocksize = 1;
  Fixture f(settings);
  std::vector<Document> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(f.doc(fmt::format("doc {}", i)));
  std::vector<Segment> sources = f.write_segments({seven});
  Segment merged = f.merge({f.with_deletes(sources[0], {0, 6})});
  std::vector<Document> live(seven.begin() + 1, seven.end() - 1);
  EXPECT_EQ(dump(merged), dump(f.write_segments({live}).back()));
}

// The limit itself is refused: 2^31 - 1 = 2147483647 documents pass and 2^31 = 2147483648 do not.
// Calling the check directly avoids having to build segments of that size.
TEST(IndexMerger, RefusesAMergedSegmentOfTwoToTheThirtyOneDocuments) {
  EXPECT_TRUE(IndexMerger::check_max_doc(2'147'483'647).has_value());
  auto refused = IndexMerger::check_max_doc(2'147'483'648);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LumidexError::Kind::InvalidArgument);
  EXPECT_THAT(refused.error().display(),
              HasSubstr("The segment resulting from this merge would have 2147483648 docs,which exceeds the limit "
                        "2147483648."));
}

TEST(IndexMerger, MergeOperationReturnsTheMergedEntry) {
  Fixture f;
  std::vector<Segment> sources = f.write_segments({{f.doc("first")}, {f.doc("second")}});
  std::vector<SegmentEntry> entries;
  for (const Segment& segment : sources) entries.emplace_back(segment.meta(), DeleteCursor());
  SegmentEntry merged = merge_segments(*f.index, entries, 0).value();
  EXPECT_EQ(merged.meta().max_doc(), 2u);
  EXPECT_FALSE(merged.meta().has_deletes());
  // Reopens the segment from the returned entry's meta alone, so the entry must identify the
  // written files and carry the right document count.
  EXPECT_EQ(dump(f.index->segment(merged.meta())), dump(f.write_segments({{f.doc("first"), f.doc("second")}}).back()));
}

// The merge as it was first written: one SegmentPostings per term and
// source, one write_doc per document, positions turned back into gaps. The
// merger's own path must write exactly these bytes.
Segment reference_merge(const Fixture& f, const std::vector<Segment>& segments) {
  // The merger serves here for its readers, id mapping and document count; its `write` is not
  // called, so the bytes below are produced independently of it.
  IndexMerger merger = IndexMerger::open(f.schema, f.index->settings(), segments).value();
  const std::vector<SegmentReader>& readers = merger.readers();
  const SegmentDocIdMapping mapping = merger.get_doc_id_mapping();
  Segment merged = f.index->new_segment();
  SegmentSerializer serializer = SegmentSerializer::for_segment(merged, true).value();

  FieldNormsSerializer fieldnorms = serializer.extract_fieldnorms_serializer().value();
  for (const auto& [field, entry] : f.schema.fields()) {
    if (!entry.has_fieldnorms()) continue;
    std::vector<FieldNormReader> source_norms;
    for (const SegmentReader& reader : readers) source_norms.push_back(reader.get_fieldnorms_reader(field).value());
    std::vector<uint8_t> ids;
    for (const DocAddressInSource& old : mapping.new_doc_id_to_old) {
      ids.push_back(source_norms[old.segment_ord].norm_id(old.doc_id));
    }
    EXPECT_TRUE(fieldnorms.serialize_field(field, ids).has_value());
  }
  // The norms must be closed before the postings begin, because their file is opened again for
  // reading below and handed to each field's serializer.
  EXPECT_TRUE(fieldnorms.close().has_value());

  // Inverts the mapping into one table per source, with `TERMINATED` left in place for deleted
  // documents. The mapping {0,0}, {2,0}, {0,1} over sources of three and one documents gives the
  // tables [0, TERMINATED, 1] and [2].
  std::vector<std::vector<DocId>> new_doc_ids;
  for (const SegmentReader& reader : readers) new_doc_ids.emplace_back(reader.max_doc(), TERMINATED);
  for (size_t doc = 0; doc < mapping.new_doc_id_to_old.size(); ++doc) {
    const DocAddressInSource& old = mapping.new_doc_id_to_old[doc];
    new_doc_ids[old.segment_ord][old.doc_id] = static_cast<DocId>(doc);
  }
  FieldNormReaders norms =
      FieldNormReaders::open(serializer.segment().open_read(SegmentFileKind::FieldNorms).value()).value();
  for (const auto& [field, entry] : f.schema.fields()) {
    // `value()` requires every field of the schema to be indexed, which holds for the fixture's
    // text fields.
    const IndexRecordOption option = entry.field_type().get_index_record_option().value();
    uint64_t num_tokens = 0;
    std::vector<std::shared_ptr<const InvertedIndexReader>> inverted;
    std::vector<TermStreamer> streams;
    for (const SegmentReader& reader : readers) {
      // `inverted` and `streams` grow together and before the `continue` below, as `ord.segment`
      // from the term merger is later used as an index into `inverted`.
      inverted.push_back(reader.inverted_index(field).value());
      streams.push_back(inverted.back()->terms().stream());
      // Without norms the live documents' tokens cannot be recounted; the
      // stored count stands (it only feeds an average that needs norms).
      if (!reader.alive_bitset() || !entry.has_fieldnorms()) {
        num_tokens += inverted.back()->total_num_tokens();
        continue;
      }
      FieldNormReader source_norms = reader.get_fieldnorms_reader(field).value();
      for (DocId doc : reader.doc_ids_alive()) num_tokens += source_norms.norm_value(doc);
    }
    FieldSerializer field_serializer =
        serializer.postings_serializer()
            .new_field(field, num_tokens, norms.field_reader(field, merger.max_doc()).value())
            .value();
    TermMerger terms(std::move(streams));
    DeltaComputer delta_computer;
    std::vector<uint32_t> positions;
    while (terms.advance()) {
      std::vector<std::pair<size_t, SegmentPostings>> sources;
      uint32_t total = 0;
      for (const SegmentTermOrd& ord : terms.segment_ords()) {
        TermInfo info = inverted[ord.segment]->terms().term_info_from_ord(ord.term_ord).value();
        SegmentPostings postings = inverted[ord.segment]->read_postings_from_terminfo(info, option).value();
        uint32_t live = 0;
        // A first pass over separate postings counts the live documents, because `new_term` needs
        // the document frequency before any document is written. Counting on `postings` itself
        // would use it up before the second pass; doc ids alone suffice, so `Basic` is enough.
        SegmentPostings counting =
            inverted[ord.segment]->read_postings_from_terminfo(info, IndexRecordOption::Basic).value();
        for (DocId doc = counting.doc(); doc != TERMINATED; doc = counting.advance()) {
          live += new_doc_ids[ord.segment][doc] != TERMINATED;
        }
        if (live == 0) continue;
        total += live;
        sources.emplace_back(ord.segment, std::move(postings));
      }
      // A term held only by deleted documents is never opened in the serializer, so it does not
      // reach the merged dictionary.
      if (total == 0) continue;
      EXPECT_TRUE(field_serializer.new_term(terms.key(), total).has_value());
      // New ids come out ascending as long as `segment_ords` lists the sources in order, since
      // each source's new ids follow those of the sources before it.
      for (auto& [segment, postings] : sources) {
        for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
          const DocId new_doc = new_doc_ids[segment][doc];
          if (new_doc == TERMINATED) continue;
          EXPECT_TRUE(postings.positions(positions).has_value());
          // Positions are read as absolute values but written as gaps: 3, 4, 10 goes out as 3, 1,
          // 6. A field that does not record positions gets an empty span.
          field_serializer.write_doc(
              new_doc, postings.term_freq(),
              has_positions(option) ? delta_computer.compute_delta(positions) : std::span<const uint32_t>{});
        }
      }
      EXPECT_TRUE(field_serializer.close_term().has_value());
    }
    EXPECT_TRUE(field_serializer.close().has_value());
  }

  for (const SegmentReader& reader : readers) {
    StoreReader store = StoreReader::open(reader.store_file()).value();
    const size_t blocks = store.block_checkpoints().value().size();
    // This condition has to agree with the merger's own choice between stacking and copying.
    // Otherwise the store files would divide their documents into blocks differently and the byte
    // comparison would fail although the documents are equal.
    if (!reader.alive_bitset() && blocks >= IndexMerger::MIN_BLOCKS_TO_STACK) {
      EXPECT_TRUE(serializer.store_writer().stack(store).has_value());
      continue;
    }
    for (DocId doc : reader.doc_ids_alive()) {
      EXPECT_TRUE(serializer.store_writer().store_bytes(store.get_document_bytes(doc).value().as_slice()).has_value());
    }
  }
  EXPECT_TRUE(std::move(serializer).close().has_value());
  return merged.with_max_doc(merger.max_doc());
}

// Copies the bytes so that the result outlives the opened file. The braces pick the vector's range
// constructor, as the iterators are not convertible to `uint8_t`.
std::vector<uint8_t> file_bytes(const Segment& segment, SegmentFileKind kind) {
  OwnedBytes bytes = segment.open_read(kind).value().read_bytes().value();
  return {bytes.as_slice().begin(), bytes.as_slice().end()};
}

// Random segments (words of a skewed vocabulary, so that some terms fill
// several blocks and some documents hold more than a block of positions;
// repeated words; several values per field; empty fields; deletes, up to a
// whole segment) merged by the merger and by the reference: every file is
// the same, byte for byte.
TEST(IndexMerger, WritesTheSameBytesAsThePerDocumentMergeOnRandomSegments) {
  IndexSettings settings;
  settings.docstore_blocksize = 512;  // several store blocks, so that some stores are stacked
  Fixture f(settings);
  // The reference's sections are rebuilt from its dictionaries, which know
  // no facts about the terms.
  f.index->set_term_facts(false);
  // Each run draws a new seed. The trace prints it with any failure; setting `seed` to that value
  // brings the same documents and deletes back.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  // Gives a value from 0 to n - 1. `n` must not be zero, as `n - 1` would wrap around to the
  // largest `size_t`.
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto text = [&](size_t max_words) {
    std::string out;
    // The `+ 1` makes `max_words` itself reachable; zero words give an empty string, which is how
    // empty field values arise.
    const size_t words = pick(max_words + 1);
    for (size_t i = 0; i < words; ++i) {
      // Half the words from 4 very common ones, the rest from 300.
      out += pick(2) == 0 ? fmt::format("w{} ", pick(4)) : fmt::format("v{} ", pick(300));
    }
    return out;
  };
  for (int round = 0; round < 4; ++round) {
    // The last round has the shape one commit per record merges: one large
    // source and seven of one document, each document with a word of its
    // own, so that most terms come from a single source.
    const bool steady = round == 3;
    // The first three rounds have 1 to 7 sources. Each source holds 1 to 30 documents, or, one
    // time in four, 1 to 400.
    std::vector<std::vector<Document>> groups(steady ? 8 : 1 + pick(7));
    for (size_t g = 0; g < groups.size(); ++g) {
      const size_t num_docs = steady ? (g == 0 ? 300 : 1) : 1 + pick(pick(4) == 0 ? 400 : 30);
      for (size_t i = 0; i < num_docs; ++i) {
        Document document;
        document.add_text(f.name, text(pick(10) == 0 ? 300 : 8));
        // The group and document numbers make the word unique, such as `id0x5`; writing it twice
        // gives it a frequency of 2 and a second position to carry over.
        if (steady) document.add_text(f.name, fmt::format("id{}x{} id{}x{}", g, i, g, i));
        // Now and then more than a block of positions of one term in one document.
        if (pick(40) == 0)
          document.add_text(f.name, fmt::format("{}", fmt::join(std::vector<std::string>(200, "w0"), " ")));
        if (pick(3) == 0) document.add_text(f.name, text(4));
        document.add_text(f.tag, text(3));
        document.add_text(f.counted, text(6));
        document.add_text(f.basic, text(6));
        document.add_text(f.plain, text(4));
        groups[g].push_back(std::move(document));
      }
    }
    std::vector<Segment> sources = f.write_segments(groups);
    for (Segment& source : sources) {
      // About two sources in three keep all their documents, so sources with and without deletes
      // can meet in one merge.
      if (pick(3) != 0) continue;
      std::vector<DocId> deleted;
      for (DocId doc = 0; doc < source.meta().max_doc(); ++doc) {
        // A source of one document loses it whenever it is picked, which covers sources that
        // vanish whole. If it is the only source of the round, the merge has no live documents at
        // all.
        if (pick(4) == 0 || source.meta().max_doc() == 1) deleted.push_back(doc);
      }
      // With nothing drawn for deletion the source stays without a delete file, instead of getting
      // one that marks no document.
      if (!deleted.empty()) source = f.with_deletes(source, deleted);
    }
    SCOPED_TRACE(fmt::format("round {}, {} sources", round, sources.size()));
    Segment merged = f.merge(sources);
    Segment expected = reference_merge(f, sources);
    ASSERT_EQ(merged.meta().max_doc(), expected.meta().max_doc());
    for (SegmentFileKind kind :
         {SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Positions, SegmentFileKind::FieldNorms,
          SegmentFileKind::FastFields, SegmentFileKind::Store, SegmentFileKind::TermNgrams}) {
      EXPECT_EQ(file_bytes(merged, kind), file_bytes(expected, kind)) << "file kind " << static_cast<int>(kind);
    }
  }
}

// A field some source has no n-gram section for (written before the index
// built them for it) gets its merged section from the merged terms; a field
// every source has one for, with one source holding most entries, from the
// sources' sections: the bytes are those of the reference either way.
TEST(IndexMerger, TermNgramsOfSourcesWithAndWithoutSectionsAreTheReferenceBytes) {
  Fixture f;
  // While this setting is in force, new segments get an n-gram section for `name` only. The first
  // two sources therefore have none for `tag`, while the two written after the reset below have
  // one for both.
  f.index->set_term_ngram_fields(std::vector{f.name});
  f.index->set_term_facts(false);  // as the reference's rebuilt sections
  std::vector<Document> large;
  // Each document adds two words of its own to the shared "beta", so this source has 40 + 40 + 1 =
  // 81 distinct words in `name`, against 2, 2 and 1 in the others. That imbalance is what makes
  // merging the sections cheaper than rebuilding.
  for (int i = 0; i < 40; ++i) large.push_back(f.doc(fmt::format("photo{} alpha{} beta", 1000 + i, i), "tagged"));
  std::vector<Segment> sources = f.write_segments({large, {f.doc("gamma delta", "second tagged")}});
  f.index->set_term_ngram_fields(std::nullopt);  // every field from now on
  std::vector<Segment> later = f.write_segments({{f.doc("alphabet epsilon", "third")}, {f.doc("no", "ab")}});
  sources.insert(sources.end(), later.begin(), later.end());
  ASSERT_EQ(sources.size(), 4u);
  ASSERT_FALSE(SegmentReader::open(sources[0]).value().term_ngrams(f.tag).value().has_value());
  std::vector<std::optional<TermNgrams>> name_sections;
  for (const Segment& source : sources) {
    name_sections.push_back(SegmentReader::open(source).value().term_ngrams(f.name).value());
  }
  // Guards the purpose of the test: if rebuilding were cheaper, `name` would be built from the
  // merged terms as well and merging from the sources' sections would go untested.
  ASSERT_TRUE(TermNgramsMerger::cheaper_than_rebuild(name_sections));
  Segment merged = f.merge(sources);
  EXPECT_EQ(file_bytes(merged, SegmentFileKind::TermNgrams),
            file_bytes(reference_merge(f, sources), SegmentFileKind::TermNgrams));
  // Equal bytes would also result if both merges left a section out, so its presence is checked
  // separately for each field.
  for (Field field : {f.name, f.tag}) {
    EXPECT_TRUE(SegmentReader::open(merged).value().term_ngrams(field).value().has_value()) << field.field_id();
  }
}

// A source whose n-gram section does not describe its dictionary (here: a
// section of one term for a dictionary of three) fails the merge.
TEST(IndexMerger, ASourceSectionOfOtherTermsFailsTheMerge) {
  Fixture f;
  std::vector<Segment> sources = f.write_segments({{f.doc("alpha beta gamma")}, {f.doc("delta")}});
  ASSERT_EQ(sources.size(), 2u);
  // The section written by the commit has to go first, so that the false one can be written in its
  // place for the same segment.
  ASSERT_TRUE(f.index->directory().delete_file(sources[0].relative_path(SegmentFileKind::TermNgrams)).has_value());
  TermNgramsWriter other;
  // The explicit length of 3 keeps the literal's terminating zero byte out of the term.
  other.add_term(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("zzz"), 3));
  GatheredTermNgrams gathered;
  gathered.emplace_back(f.name, std::move(other));
  ASSERT_TRUE(write_term_ngrams(sources[0], std::move(gathered)).has_value());

  IndexMerger merger = IndexMerger::open(f.schema, f.index->settings(), sources).value();
  SegmentSerializer serializer = SegmentSerializer::for_segment(f.index->new_segment(), true).value();
  // Opening the merger succeeds, as the `value()` above requires; the mismatch comes to light
  // during `write`, where one term in the section meets the three of "alpha beta gamma" in the
  // dictionary.
  auto written = merger.write(std::move(serializer));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), LumidexError::Kind::DataCorruption);
  EXPECT_THAT(written.error().display(), HasSubstr("section of 1 terms for a dictionary of 3"));
}

}  // namespace
}  // namespace lumidex
