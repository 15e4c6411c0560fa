// End to end: text fields of a schema analysed with their tokenizer, field
// norms, postings, positions and term dictionaries written into in-memory
// composite files, then read back through TermDictionary,
// InvertedIndexReader, SegmentPostings and positions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/fieldnorm/fieldnorms_serializer.h"
#include "engine/fieldnorm/fieldnorms_writer.h"
#include "engine/postings/postings_test_support.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace lumidex {
namespace {

using testing_support::as_bytes;
using testing_support::MemorySegment;

// term -> doc -> positions, in term byte order and doc order.
using FieldIndex = std::map<std::string, std::map<DocId, std::vector<uint32_t>>>;

// Source texts for the round trip. A document's row is indexed by field id, so its columns must
// follow the order in which the schema adds the fields.
struct Corpus {
  Schema schema;
  // docs[d][f]: the text of field f in document d ("" = field absent).
  std::vector<std::vector<std::string>> docs;
};

Corpus make_corpus() {
  auto builder = Schema::builder();
  builder.add_text_field("name", TEXT);
  builder.add_text_field("etag", STORED);  // not indexed: no sections
  builder.add_text_field("path", TEXT | STORED);
  builder.add_text_field("bucket", TEXT);
  Corpus corpus{std::move(builder).build(), {}};
  // The empty name in document 2 and the empty path in document 3 make gaps, so document ids in
  // the lists are not simply consecutive.
  corpus.docs = {
      {"Report 2024 final", "e1", "reports/2024/final report.pdf", "acme-docs"},
      {"report draft", "e2", "reports/drafts/report draft report.docx", "acme-docs"},
      {"", "e3", "photos/holiday.jpg", "acme-media"},
      {"Holiday photo", "e4", "", "acme-media"},
  };
  // Enough documents that one term fills a bit-packed block and has a tail.
  for (int i = 0; i < 300; ++i) {
    // In the name field, "log" occurs in all 300 of these documents, while each digit occurs in 42
    // or 43, too few for a block of 128. Paths add the other extreme: each "log<i>" term belongs
    // to a single document.
    corpus.docs.push_back({"log " + std::to_string(i % 7), "", "logs/log" + std::to_string(i) + ".txt", "acme-logs"});
  }
  return corpus;
}

// Builds the expected index straight from the tokenizers, writes it through the serializers and
// compares every term, document and position read back. `expected` is the reference for both the
// writing and the checking half, so an error in the analysis loop would not show there; the
// hand-worked checks at the end guard against that.
TEST(InvertedIndexRoundTripTest, SchemaFieldsReadBackThroughDictionaryAndPostings) {
  const Corpus corpus = make_corpus();
  const Schema& schema = corpus.schema;
  const DocId max_doc = static_cast<DocId>(corpus.docs.size());
  TokenizerManager tokenizers = TokenizerManager::default_manager();

  // Analyse every indexed field the way the segment writer does: positions
  // count tokens within the value, norms are the token counts.
  std::map<uint32_t, FieldIndex> expected;
  // Goes into each postings section as its header and is compared with the reader's token count
  // later.
  std::map<uint32_t, uint64_t> total_tokens;
  FieldNormsWriter norms = FieldNormsWriter::for_schema(schema);
  for (auto [field, entry] : schema.fields()) {
    if (!entry.is_indexed()) continue;
    auto analyzer = tokenizers.get(entry.field_type().text_options().get_indexing_options()->tokenizer());
    ASSERT_TRUE(analyzer.has_value());
    for (DocId doc = 0; doc < max_doc; ++doc) {
      const std::string& text = corpus.docs[doc][field.field_id()];
      // An absent value adds no postings and records no norm; fill_up_to_max_doc covers such
      // documents afterwards.
      if (text.empty()) continue;
      BoxTokenStream stream = analyzer->token_stream(text);
      uint32_t num_tokens = 0;
      while (stream->advance()) {
        const Token& token = stream->token();
        expected[field.field_id()][token.text][doc].push_back(static_cast<uint32_t>(token.position));
        ++num_tokens;
      }
      norms.record(doc, field, num_tokens);
      total_tokens[field.field_id()] += num_tokens;
    }
  }
  // Must come before serializing, as the field readers below are opened for max_doc documents,
  // including those with no recorded norm.
  norms.fill_up_to_max_doc(max_doc);
  auto norms_file = std::make_shared<std::vector<uint8_t>>();
  auto norms_serializer = FieldNormsSerializer::from_write(std::make_unique<VecWriter>(norms_file));
  ASSERT_TRUE(norms.serialize(norms_serializer).has_value());
  auto norm_readers = FieldNormReaders::open(FileSlice(OwnedBytes(*norms_file)));
  ASSERT_TRUE(norm_readers.has_value());

  MemorySegment segment(schema);
  auto serializer = segment.serializer();
  for (const auto& [field_id, index] : expected) {
    const Field field = Field::from_field_id(field_id);
    auto norm_reader = norm_readers->field_reader(field, max_doc);
    // Two layers are checked: the outer one for a read error, the inner one for a field without
    // norms. The double dereference below needs both.
    ASSERT_TRUE(norm_reader.has_value() && norm_reader->has_value());
    auto field_serializer = serializer.new_field(field, total_tokens[field_id], **norm_reader);
    ASSERT_TRUE(field_serializer.has_value());
    uint64_t ordinal = 0;
    // The map iterates in byte order without duplicates, which is the order the term dictionary
    // demands of its keys. Ordinals therefore count up from 0.
    for (const auto& [term, postings] : index) {
      auto term_ord = field_serializer->new_term(as_bytes(term), static_cast<uint32_t>(postings.size()));
      ASSERT_TRUE(term_ord.has_value()) << term;
      EXPECT_EQ(*term_ord, ordinal++);
      for (const auto& [doc, positions] : postings) {
        std::vector<uint32_t> deltas;
        // Restarts at 0 for each document, so the first delta is the absolute position. Positions
        // {2, 4} are written as {2, 2}.
        uint32_t previous = 0;
        for (uint32_t position : positions) {
          deltas.push_back(position - previous);
          previous = position;
        }
        field_serializer->write_doc(doc, static_cast<uint32_t>(positions.size()), deltas);
      }
      ASSERT_TRUE(field_serializer->close_term().has_value());
    }
    ASSERT_TRUE(field_serializer->close().has_value());
  }
  // The composite files must be closed before anything below opens them for reading.
  ASSERT_TRUE(serializer.close().has_value());

  // The not-indexed field has no section in any of the three files.
  const Field etag = *schema.get_field("etag");
  for (const auto* file : {segment.terms.get(), segment.postings.get(), segment.positions.get()}) {
    auto composite = CompositeFile::open(FileSlice(OwnedBytes(*file)));
    ASSERT_TRUE(composite.has_value());
    EXPECT_FALSE(composite->open_read(etag).has_value());
  }

  for (const auto& [field_id, index] : expected) {
    const Field field = Field::from_field_id(field_id);
    auto reader = segment.reader(field);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->record_option(), IndexRecordOption::WithFreqsAndPositions);
    EXPECT_EQ(reader->total_num_tokens(), total_tokens[field_id]);
    EXPECT_EQ(reader->terms().num_terms(), index.size());

    // The dictionary streams exactly the expected terms, in order; each one's
    // postings and positions read back identically.
    TermStreamer stream = reader->terms().stream();
    auto term_it = index.begin();
    // Walks the dictionary and the expected map in step. The assertion inside catches surplus
    // terms in the dictionary, and the check after the loop catches missing ones.
    for (; stream.advance(); ++term_it) {
      ASSERT_NE(term_it, index.end());
      const auto& [term, postings] = *term_it;
      ASSERT_EQ(std::string(stream.key().begin(), stream.key().end()), term);
      auto info = stream.value();
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->doc_freq, postings.size());
      // The same TermInfo is fetched by key, so streaming and point lookup have to agree.
      auto looked_up = reader->get_term_info(as_bytes(term));
      ASSERT_TRUE(looked_up.has_value());
      EXPECT_EQ(*looked_up, *info);

      auto read = reader->read_postings_from_terminfo(*info, IndexRecordOption::WithFreqsAndPositions);
      ASSERT_TRUE(read.has_value()) << term;
      EXPECT_EQ(read->doc_freq(), postings.size());
      std::vector<uint32_t> positions;
      for (const auto& [doc, expected_positions] : postings) {
        ASSERT_EQ(read->doc(), doc) << term;
        ASSERT_EQ(read->term_freq(), expected_positions.size()) << term;
        // Positions belong to the current document, so they are read before advance() moves on.
        // The vector is reused and must come back holding this document's positions alone.
        ASSERT_TRUE(read->positions(positions).has_value());
        ASSERT_EQ(positions, expected_positions) << term << " in doc " << doc;
        read->advance();
      }
      EXPECT_EQ(read->doc(), TERMINATED) << term;
    }
    // A stream that fails also ends the loop, so the error is checked separately from reaching the
    // end.
    EXPECT_FALSE(stream.error().has_value());
    EXPECT_EQ(term_it, index.end());

    // Lookups of terms the field does not have.
    auto missing = reader->read_postings(as_bytes("zzz-not-there"), IndexRecordOption::WithFreqsAndPositions);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    // The empty key is looked up as well: it must come back as an absent term, not as an error or
    // as the first entry.
    auto missing_block = reader->read_block_postings(as_bytes(""), IndexRecordOption::Basic);
    ASSERT_TRUE(missing_block.has_value());
    EXPECT_FALSE(missing_block->has_value());
  }

  // Spot checks against hand-worked values.
  const Field path = *schema.get_field("path");
  auto path_reader = segment.reader(path);
  ASSERT_TRUE(path_reader.has_value());
  // "reports/drafts/report draft report.docx": report at 2 and 4.
  auto report = path_reader->read_postings(as_bytes("report"), IndexRecordOption::WithFreqsAndPositions);
  ASSERT_TRUE(report.has_value() && report->has_value());
  SegmentPostings& report_postings = **report;
  // Document 0 matches through "final report.pdf". Its leading "reports" is a different term,
  // since the tokens are compared whole.
  EXPECT_EQ(report_postings.doc(), 0u);
  EXPECT_EQ(report_postings.advance(), 1u);
  std::vector<uint32_t> positions;
  ASSERT_TRUE(report_postings.positions(positions).has_value());
  EXPECT_EQ(positions, (std::vector<uint32_t>{2, 4}));
  // "log" is in 300 names: a full block and a tail, documents 4 to 303.
  auto log_block =
      segment.reader(*schema.get_field("name"))->read_block_postings(as_bytes("log"), IndexRecordOption::Basic);
  ASSERT_TRUE(log_block.has_value() && log_block->has_value());
  // 300 documents make two blocks of 128 and a tail of 44. A freshly opened list shows its first
  // block, which starts at document 4 because four hand-written documents come before the log
  // entries.
  EXPECT_EQ((*log_block)->docs().size(), 128u);
  EXPECT_EQ((*log_block)->docs().front(), 4u);
}

// A field without terms must answer lookups with "absent" rather than an error, and must keep the
// record option it was given, although no file backs it.
TEST(InvertedIndexReaderTest, EmptyReaderHasNoTerms) {
  InvertedIndexReader reader = InvertedIndexReader::empty(IndexRecordOption::WithFreqs);
  EXPECT_EQ(reader.record_option(), IndexRecordOption::WithFreqs);
  EXPECT_EQ(reader.total_num_tokens(), 0u);
  EXPECT_EQ(reader.terms().num_terms(), 0u);
  auto info = reader.get_term_info(as_bytes("a"));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->has_value());
  auto postings = reader.read_postings(as_bytes("a"), IndexRecordOption::WithFreqs);
  ASSERT_TRUE(postings.has_value());
  EXPECT_FALSE(postings->has_value());
}

}  // namespace
}  // namespace lumidex
