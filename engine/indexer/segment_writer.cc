#include "engine/indexer/segment_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/common/vint.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/schema/document_binary.h"
#include "engine/tokenizer/empty_tokenizer.h"
#include "engine/tokenizer/pre_tokenized_string.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::segment_writer";

TextAnalyzer analyzer_for(const FieldEntry& entry, const TokenizerManager& tokenizers) {
  const FieldType& type = entry.field_type();
  if (type.tag() == FieldType::Tag::Str) {
    if (const auto& indexing = type.text_options().get_indexing_options()) {
      if (auto analyzer = tokenizers.get(indexing->tokenizer())) return *std::move(analyzer);
    }
  }
  return TextAnalyzer::from(EmptyTokenizer());
}

Value::Tag value_tag_of(FieldType::Tag tag) {
  switch (tag) {
    case FieldType::Tag::Str: return Value::Tag::Str;
    case FieldType::Tag::U64: return Value::Tag::U64;
    case FieldType::Tag::I64: return Value::Tag::I64;
    case FieldType::Tag::F64: return Value::Tag::F64;
    case FieldType::Tag::Date: return Value::Tag::Date;
    case FieldType::Tag::Facet: return Value::Tag::Facet;
    case FieldType::Tag::Bytes: return Value::Tag::Bytes;
    case FieldType::Tag::JsonObject: return Value::Tag::JsonObject;
  }
  return Value::Tag::Str;
}

// The first eight bytes of `bytes` from `from` on as a big-endian number,
// zeros past the end: numbers compare as the bytes do, except that a shorter
// run equal to the start of a longer one may tie with it.
uint64_t be_prefix(std::span<const uint8_t> bytes, size_t from) {
  if (from + 8 <= bytes.size()) {
    // One load: bytes copied into a zeroed buffer and read back as a number
    // stall on the store forwarding.
    uint64_t word;
    std::memcpy(&word, bytes.data() + from, 8);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    return word;
  }
  // Shorter: the bytes that are there, shifted into place, zeros after.
  if (from >= bytes.size()) return 0;
  uint64_t value = 0;
  for (size_t i = from; i < bytes.size(); ++i) value = value << 8 | bytes[i];
  return value << (8 * (8 - (bytes.size() - from)));
}

}  // namespace

std::vector<TermToSerialize> sorted_terms(const TermHashMap& term_index) {
  // Sorting compares keys made of each term's first bytes, kept in a small
  // array beside the terms: most comparisons end there without reading the
  // terms themselves (scattered in the table's arena), and only ties compare
  // the whole bytes. A segment has few distinct five-byte headers (field and
  // type), so when there are at most 256 the header is replaced by its rank
  // among them: the keys then hold fifteen bytes of the value instead of
  // eleven, and sharing prefixes (dates, numbered parts) tie less often.
  struct SortKey {
    uint64_t head;
    uint64_t next;
    uint32_t index;
  };
  std::vector<TermToSerialize> unsorted;
  unsorted.reserve(term_index.len());
  term_index.for_each([&](const TermHashMap::Entry& entry) {
    unsorted.push_back({entry.key, entry.value_addr, entry.unordered_term_id});
  });
  constexpr size_t HEADER = Term::VALUE_OFFSET;
  constexpr size_t MAX_HEADERS = 256;
  std::vector<uint64_t> headers;
  bool ranked = true;
  for (const TermToSerialize& term : unsorted) {
    if (term.term.size() < HEADER) {
      ranked = false;
      break;
    }
    const uint64_t header = be_prefix(term.term.first(HEADER), 0);
    if (!headers.empty() && headers.back() == header) continue;
    if (std::find(headers.begin(), headers.end(), header) != headers.end()) continue;
    if (headers.size() == MAX_HEADERS) {
      ranked = false;
      break;
    }
    headers.push_back(header);
  }
  std::sort(headers.begin(), headers.end());
  std::vector<SortKey> keys;
  keys.reserve(unsorted.size());
  if (ranked) {
    uint64_t last_header = 0;
    uint64_t last_rank = 0;
    bool have_last = false;
    for (size_t i = 0; i < unsorted.size(); ++i) {
      const std::span<const uint8_t> term = unsorted[i].term;
      const uint64_t header = be_prefix(term.first(HEADER), 0);
      if (!have_last || header != last_header) {
        last_header = header;
        last_rank = static_cast<uint64_t>(std::lower_bound(headers.begin(), headers.end(), header) - headers.begin());
        have_last = true;
      }
      keys.push_back(
          {last_rank << 56 | be_prefix(term, HEADER) >> 8, be_prefix(term, HEADER + 7), static_cast<uint32_t>(i)});
    }
  } else {
    for (size_t i = 0; i < unsorted.size(); ++i) {
      const std::span<const uint8_t> term = unsorted[i].term;
      keys.push_back({be_prefix(term, 0), be_prefix(term, 8), static_cast<uint32_t>(i)});
    }
  }
  // With ranked keys, equal heads and nexts mean equal first HEADER + 15
  // bytes (or a shorter term padded with zeros): the whole terms decide.
  auto less = [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    const std::span<const uint8_t> x = unsorted[a.index].term, y = unsorted[b.index].term;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  // A large table is first split by the keys' top sixteen bits (the header's
  // rank and the value's first byte), so each comparison sort works on a
  // run of a few thousand terms at most instead of all of them. A small one
  // (a segment of a few records) skips the count table.
  constexpr size_t SPLIT_FROM = 4096;
  if (keys.size() >= SPLIT_FROM) {
    constexpr size_t BUCKETS = size_t{1} << 16;
    std::vector<uint32_t> starts(BUCKETS + 1, 0);
    for (const SortKey& key : keys) ++starts[(key.head >> 48) + 1];
    for (size_t b = 0; b < BUCKETS; ++b) starts[b + 1] += starts[b];
    std::vector<SortKey> split(keys.size());
    {
      std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
      for (const SortKey& key : keys) split[fill[key.head >> 48]++] = key;
    }
    for (size_t b = 0; b < BUCKETS; ++b) {
      if (starts[b + 1] - starts[b] > 1) std::sort(split.begin() + starts[b], split.begin() + starts[b + 1], less);
    }
    keys = std::move(split);
  } else {
    std::sort(keys.begin(), keys.end(), less);
  }
  std::vector<TermToSerialize> terms;
  terms.reserve(keys.size());
  // The gather reads the unsorted terms in sorted order, all over an array
  // larger than the cache: each is asked for some terms ahead.
  constexpr size_t AHEAD = 16;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + AHEAD < keys.size()) __builtin_prefetch(&unsorted[keys[i + AHEAD].index]);
    terms.push_back(unsorted[keys[i].index]);
  }
  return terms;
}

Result<size_t> SegmentWriter::initial_table_size(size_t memory_budget) {
  const size_t third = memory_budget / 3;
  for (size_t k = 19; k >= 10; --k) {
    if ((size_t{1} << k) * 16 < third) return size_t{1} << k;
  }
  return std::unexpected(LumidexError::invalid_argument(
      fmt::format("per thread memory budget (={}) is too small. Raise the memory budget or lower the number of "
                  "threads.",
                  memory_budget)));
}

SegmentWriter::SegmentWriter(size_t table_size, SegmentSerializer serializer, Schema schema)
    : ctx_(std::make_unique<IndexingContext>(table_size)),
      segment_serializer_(std::make_unique<SegmentSerializer>(std::move(serializer))),
      fieldnorms_writer_(FieldNormsWriter::for_schema(schema)),
      term_buffer_(Term::with_type_and_field(Type::Str, Field::from_field_id(0))),
      schema_(std::move(schema)) {
  doc_opstamps_.reserve(1000);
  const TokenizerManager& tokenizers = segment_serializer_->segment().index().tokenizers();
  for (const FieldEntry& entry : schema_.field_entries()) {
    per_field_postings_writers_.push_back(postings_writer_for_field(entry));
    per_field_text_analyzers_.push_back(analyzer_for(entry, tokenizers));
    per_field_stored_.push_back(entry.is_stored());
  }
  per_field_token_streams_.resize(per_field_text_analyzers_.size());
  per_field_given_tokens_.resize(per_field_text_analyzers_.size());
}

Result<SegmentWriter> SegmentWriter::for_segment(size_t memory_budget, Segment segment, Schema schema) {
  const size_t table_size = std::min(LUMIDEX_TRY(initial_table_size(memory_budget)), FIRST_TABLE_SIZE);
  SegmentSerializer serializer = LUMIDEX_TRY(SegmentSerializer::for_segment(std::move(segment), false));
  return SegmentWriter(table_size, std::move(serializer), std::move(schema));
}

Result<void> SegmentWriter::add_document(AddOperation operation) {
  const DocId doc = max_doc_;
  doc_opstamps_.push_back(operation.opstamp);
  const Document& document = operation.document;

  // The values grouped by field in field order, insertion order within a
  // field; documents mostly come in that order already, so the buffer is
  // sorted only when they do not. Reused: no allocation per document.
  sorted_values_.clear();
  pending_terms_.clear();
  pending_runs_.clear();
  for (const FieldValue& field_value : document.field_values()) sorted_values_.push_back(&field_value);
  auto by_field = [](const FieldValue* a, const FieldValue* b) { return a->field < b->field; };
  if (!std::is_sorted(sorted_values_.begin(), sorted_values_.end(), by_field)) {
    std::stable_sort(sorted_values_.begin(), sorted_values_.end(), by_field);
  }
  for (size_t group_start = 0; group_start < sorted_values_.size();) {
    const Field field = sorted_values_[group_start]->field;
    size_t group_end = group_start + 1;
    while (group_end < sorted_values_.size() && sorted_values_[group_end]->field == field) ++group_end;
    const std::span<const FieldValue* const> values(sorted_values_.data() + group_start, group_end - group_start);
    group_start = group_end;

    const FieldEntry& entry = schema_.get_field_entry(field);
    if (!entry.is_indexed()) continue;
    const FieldType::Tag tag = entry.field_type().tag();
    term_buffer_.set_field_and_type(field, type_of(tag));
    term_buffer_.clear_value_bytes();
    if (tag == FieldType::Tag::Str) {
      const TextAnalyzer& analyzer = per_field_text_analyzers_[field.field_id()];
      const std::span<const uint8_t> header = term_buffer_.as_slice().first(Term::VALUE_OFFSET);
      IndexingPosition indexing_position;
      for (const FieldValue* field_value : values) {
        const Value& value = field_value->value;
        Result<void> gathered;
        if (auto text = value.as_text()) {
          TokenStream& stream = analyzer.reuse_token_stream(per_field_token_streams_[field.field_id()], *text);
          gathered = PostingsWriter::gather_text(stream, header, ctx_->term_index, indexing_position, pending_terms_);
        } else if (const PreTokenizedString* pre_tokenized = value.as_pre_tokenized_text()) {
          per_field_given_tokens_[field.field_id()] = true;
          PreTokenizedStream stream(*pre_tokenized);
          gathered = PostingsWriter::gather_text(stream, header, ctx_->term_index, indexing_position, pending_terms_);
        }
        if (!gathered) {
          // The tokens before the refused one are recorded, as they would
          // have been one by one; the writer is dropped after this anyway.
          pending_runs_.push_back({field.field_id(), pending_terms_.terms.size()});
          record_pending_terms(doc);
          return gathered;
        }
      }
      pending_runs_.push_back({field.field_id(), pending_terms_.terms.size()});
      if (entry.has_fieldnorms()) fieldnorms_writer_.record(doc, field, indexing_position.num_tokens);
    } else {
      // Only text fields are indexed by this engine; other kinds are checked
      // for the right value type so that a wrong document is refused.
      const Value::Tag expected = value_tag_of(tag);
      for (const FieldValue* field_value : values) {
        if (field_value->value.tag() != expected) {
          record_pending_terms(doc);
          return std::unexpected(LumidexError::schema_error("Expected a " + debug_str(entry.field_type().json_name()) +
                                                            " for field " + debug_str(entry.name())));
        }
      }
    }
  }

  record_pending_terms(doc);

  // The stored document: its stored values in insertion order, a
  // pre-tokenized value as its text. Serialized straight from the document
  // (the bytes of the document made of those values) instead of copying
  // every value into a new one first.
  uint64_t num_stored = 0;
  for (const FieldValue& field_value : document.field_values()) {
    if (is_stored(field_value.field)) ++num_stored;
  }
  stored_bytes_.clear();
  VInt::serialize_into_vec(num_stored, stored_bytes_);
  for (const FieldValue& field_value : document.field_values()) {
    if (!is_stored(field_value.field)) continue;
    if (const PreTokenizedString* pre_tokenized = field_value.value.as_pre_tokenized_text()) {
      LUMIDEX_TRY_VOID(BinarySerializable<FieldValue>::serialize(
          FieldValue{field_value.field, Value::str(pre_tokenized->text)}, stored_bytes_));
    } else {
      LUMIDEX_TRY_VOID(BinarySerializable<FieldValue>::serialize(field_value, stored_bytes_));
    }
  }
  LUMIDEX_TRY_VOID(segment_serializer_->store_writer().store_bytes(stored_bytes_));
  max_doc_ = doc + 1;
  return {};
}

void SegmentWriter::record_pending_terms(DocId doc) {
  size_t from = 0;
  for (const auto& [field_id, to] : pending_runs_) {
    per_field_postings_writers_[field_id]->record(doc, pending_terms_, from, to, *ctx_);
    from = to;
  }
}

size_t SegmentWriter::mem_usage() const {
  return ctx_->mem_usage() + fieldnorms_writer_.mem_usage() + segment_serializer_->mem_usage();
}

Result<void> SegmentWriter::serialize_postings() {
  std::vector<TermToSerialize> terms = sorted_terms(ctx_->term_index);

  InvertedIndexSerializer& serializer = segment_serializer_->postings_serializer();
  // The n-gram sections are gathered from the same sorted terms the
  // dictionaries get, so the n-gram file needs no second pass over them.
  const Index& index = segment_serializer_->segment().index();
  GatheredTermNgrams gathered;
  size_t run_start = 0;
  while (run_start < terms.size()) {
    // Terms start with the big-endian field number, so equal first four
    // bytes make one field's run, and runs come in field order.
    auto same_field = [&](const TermToSerialize& term) {
      return std::memcmp(term.term.data(), terms[run_start].term.data(), 4) == 0;
    };
    size_t run_end = run_start + 1;
    while (run_end < terms.size() && same_field(terms[run_end])) ++run_end;
    const uint8_t* head = terms[run_start].term.data();
    const Field field = Field::from_field_id((uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                                             (uint32_t{head[2]} << 8) | uint32_t{head[3]});
    PostingsWriter& postings_writer = *per_field_postings_writers_[field.field_id()];
    // The norms just written, read from the writer's own buffer: the bytes
    // are the file's section, and opening the file again would cost a map of
    // it (open, map, unmap) for every one-record segment.
    std::optional<FieldNormReader> fieldnorm_reader;
    if (auto norms = fieldnorms_writer_.fieldnorms(field)) {
      fieldnorm_reader = FieldNormReader::from_bytes(OwnedBytes(std::shared_ptr<const void>(), *norms));
    }
    FieldSerializer field_serializer =
        LUMIDEX_TRY(serializer.new_field(field, postings_writer.total_num_tokens(), std::move(fieldnorm_reader)));
    LUMIDEX_TRY_VOID(
        postings_writer.serialize(std::span(terms).subspan(run_start, run_end - run_start), *ctx_, field_serializer));
    LUMIDEX_TRY_VOID(field_serializer.close());
    if (index.has_term_ngrams(field)) {
      TermNgramsWriter ngrams;
      if (index.records_term_facts()) ngrams.record_facts(!per_field_given_tokens_[field.field_id()]);
      size_t num_trigrams = 0;
      for (size_t i = run_start; i < run_end; ++i) {
        num_trigrams +=
            terms[i].term.size() >= Term::VALUE_OFFSET + 3 ? terms[i].term.size() - Term::VALUE_OFFSET - 2 : 0;
      }
      ngrams.reserve(num_trigrams);
      // Term bytes are read back in byte order from all over the arena:
      // each is asked for some terms ahead.
      constexpr size_t AHEAD = 16;
      for (size_t i = run_start; i < std::min(run_end, run_start + AHEAD); ++i)
        __builtin_prefetch(terms[i].term.data());
      for (size_t i = run_start; i < run_end; ++i) {
        if (i + AHEAD < run_end) __builtin_prefetch(terms[i + AHEAD].term.data());
        ngrams.add_term(terms[i].term.subspan(Term::VALUE_OFFSET));
      }
      gathered.emplace_back(field, std::move(ngrams));
    }
    run_start = run_end;
  }
  segment_serializer_->set_gathered_term_ngrams(std::move(gathered));
  return {};
}

Result<std::vector<Opstamp>> SegmentWriter::finalize() && {
  fieldnorms_writer_.fill_up_to_max_doc(max_doc_);
  LUMIDEX_DEBUG(TARGET, "remap-and-write");
  {
    std::optional<FieldNormsSerializer> fieldnorms_serializer = segment_serializer_->extract_fieldnorms_serializer();
    LUMIDEX_ASSERT(fieldnorms_serializer.has_value(), "assertion failed: the field norms were already written");
    LUMIDEX_TRY_VOID(fieldnorms_writer_.serialize(*fieldnorms_serializer));
  }
  LUMIDEX_TRY_VOID(serialize_postings());
  LUMIDEX_DEBUG(TARGET, "fastfield-serialize");
  LUMIDEX_DEBUG(TARGET, "serializer-close");
  LUMIDEX_TRY_VOID(std::move(*segment_serializer_).close());
  return std::move(doc_opstamps_);
}

}  // namespace lumidex
