#include "engine/query/automaton_weight.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/try.h"
#include "engine/fieldnorm/fieldnorm_reader.h"
#include "engine/fieldnorm/fieldnorm_table.h"
#include "engine/query/bitset_doc_set.h"
#include "engine/query/const_scorer.h"
#include "engine/query/every_term.h"
#include "engine/store/store_reader.h"
#include "engine/termdict/term_by_ordinal.h"

namespace lumidex {

namespace {

// Adds the documents of postings lists to a bit set, reading every list
// through one set of block buffers.
class PostingsAdder {
 public:
  // The documents of one postings list in [from, to), added to `docs`. Every
  // document of a block looked at is checked against `max_doc`; reading
  // stops at the first block that starts at or past `to`.
  Result<void> add(const InvertedIndexReader& reader, const TermInfo& term_info, uint32_t from, uint32_t to,
                   uint32_t max_doc, BitSet& docs) {
    LUMIDEX_TRY_VOID(reader.reset_block_postings(term_info, IndexRecordOption::Basic, postings_));
    for (std::span<const uint32_t> block = postings_.docs(); !block.empty() && block.front() < to;
         block = postings_.docs()) {
      for (uint32_t doc : block) {
        if (doc >= max_doc) [[unlikely]] {
          return std::unexpected(DataCorruption::comment_only(
              fmt::format("Postings name document {} in a segment of {} documents", doc, max_doc)));
        }
        if (doc >= from && doc < to) docs.insert(doc);
      }
      postings_.advance();
    }
    return {};
  }

 private:
  BlockSegmentPostings postings_ = BlockSegmentPostings::empty();
};

// The TermInfos of the terms `automaton` accepts, in term order: from the
// trigram lists when `plan` and the segment's n-grams allow, else by the walk.
Result<std::vector<TermInfo>> accepted_terms(const SegmentReader& segment, Field field,
                                             const InvertedIndexReader& reader,
                                             std::shared_ptr<const TermAutomaton> automaton,
                                             const std::optional<TrigramPlan>& plan) {
  if (plan) {
    std::optional<TermNgrams> ngrams = LUMIDEX_TRY(segment.term_ngrams(field));
    if (ngrams) {
      auto accepted = LUMIDEX_TRY(trigram_accepted_terms(reader.terms(), *ngrams, *plan, *automaton));
      if (accepted) return std::move(*accepted);
    }
  }
  std::vector<TermInfo> accepted;
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) accepted.push_back(LUMIDEX_TRY(terms.value()));
  if (terms.error()) return std::unexpected(*terms.error());
  return accepted;
}

// The field norms of `field` when `automaton` accepts every term of the
// field in the segment: then a document matches exactly when it holds a
// token of the field, that is when its norm is not 0, and no postings need
// reading. Nothing otherwise, or when the field keeps no norms. How that is
// decided, mostly without reading a term: every_term.h.
Result<std::optional<FieldNormReader>> norms_if_every_term_accepted(
    const SegmentReader& reader, Field field, const InvertedIndexReader& inverted_index,
    const std::shared_ptr<const TermAutomaton>& automaton) {
  if (!reader.schema().get_field_entry(field).has_fieldnorms()) return std::nullopt;
  // The n-gram section, where the segment has one, gives the field's
  // alphabet without a pass over the whole transducer.
  const std::optional<TermNgrams> ngrams = LUMIDEX_TRY(reader.term_ngrams(field));
  if (!LUMIDEX_TRY(accepts_every_term(inverted_index.terms(), automaton, ngrams ? &*ngrams : nullptr))) {
    return std::nullopt;
  }
  Result<FieldNormReader> norms = reader.get_fieldnorms_reader(field);
  // A segment without the field's norms is read the plain way.
  if (!norms) return std::nullopt;
  return std::move(*norms);
}

// Adds the documents in [from, to) whose norm is not 0.
void add_documents_with_tokens(const FieldNormReader& norms, uint32_t from, uint32_t to, BitSet& docs) {
  for (uint32_t doc = from; doc < to; ++doc) {
    if (norms.norm_id(doc) != 0) docs.insert(doc);
  }
}

// Calls back for the documents of `docs` in [from, to) in order while their
// score passes the threshold. False once the threshold stops every further
// document.
bool emit(const BitSet& docs, uint32_t from, uint32_t to, Score score, Score& threshold,
          const PruningCallback& callback) {
  for (size_t index = from / 64; index < docs.num_words() && index * 64 < to; ++index) {
    uint64_t word = docs.word(index);
    while (word != 0) {
      const DocId doc = static_cast<DocId>(index * 64 + static_cast<size_t>(std::countr_zero(word)));
      word &= word - 1;
      if (doc < from) continue;
      if (doc >= to) return true;
      if (!(score > threshold)) return false;
      threshold = callback(doc, score);
    }
  }
  return score > threshold;
}

// ---- the documents in order ----

// Tokens longer than this are not indexed (the indexer drops those past its
// own limit, 65,530 bytes); a document with one is left to the term walk
// rather than guessing which of them the index holds.
constexpr size_t LONGEST_CHECKED_TOKEN = 65'530;
// The largest norm that counts its tokens exactly (fieldnorm_table.h).
constexpr uint32_t LARGEST_EXACT_NORM = 40;
// Terms sampled for the estimate of the share the automaton accepts.
constexpr uint64_t SAMPLED_TERMS = 128;
// Documents looked at before the switch to the term walk: a document costs
// about what a dozen terms of the walk do (its stored block shared with its
// neighbours, one short text tokenized), so this bounds a wrong guess by
// about the walk it would have saved. Fewer when no sampled term matched.
constexpr uint64_t BUDGET_TERMS_PER_DOCUMENT = 16;
constexpr uint32_t MIN_DOCUMENT_BUDGET = 2048;
// Without a sampled match fewer than one term in 128 matches, and ten hits
// may still lie within a couple of thousand documents (`.*x.*z.*` holds
// one name in a hundred).
constexpr uint32_t BUDGET_WITHOUT_SAMPLED_MATCH = 2048;
// Stored blocks kept while going through the documents: they are read in
// order, so one at a time would do; a few spare a reread at block edges.
constexpr size_t SCANNED_BLOCKS_CACHED = 4;

// Whether the automaton accepts `key` as a whole, through its table when it
// has one.
bool accepts_key(const TermAutomaton& automaton, const std::optional<DfaTable>& table, std::string_view key) {
  if (table) {
    uint32_t state = static_cast<uint32_t>(automaton.start());
    for (char c : key) {
      state = table->next[size_t{state} * 256 + static_cast<uint8_t>(c)];
      if (state == DfaTable::DEAD) return false;
    }
    return table->is_match[state] != 0;
  }
  TermAutomaton::State state = automaton.start();
  for (char c : key) {
    if (!automaton.can_match(state)) return false;
    state = automaton.accept(state, static_cast<uint8_t>(c));
  }
  return automaton.is_match(state);
}

// How many first bytes the start lets through: a few means the walk
// follows a few branches and needs no help.
size_t bytes_past_start(const TermAutomaton& automaton) {
  const TermAutomaton::State start = automaton.start();
  size_t through = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (automaton.can_match(automaton.accept(start, static_cast<uint8_t>(byte)))) ++through;
  }
  return through;
}

// How many of SAMPLED_TERMS terms spread evenly over the dictionary the
// automaton accepts.
Result<uint64_t> sampled_matches(const TermDictionary& terms, const TermAutomaton& automaton) {
  const uint64_t num_terms = terms.num_terms();
  if (num_terms == 0) return 0;
  const uint64_t samples = std::min(num_terms, SAMPLED_TERMS);
  uint64_t matches = 0;
  for (uint64_t i = 0; i < samples; ++i) {
    const uint64_t ordinal = i * num_terms / samples;
    if (LUMIDEX_TRY(automaton_accepts_ordinal(terms.fst(), ordinal, automaton))) ++matches;
  }
  return matches;
}

// The analyzer that made the field's terms, when the stored documents hold
// the texts it made them from: a stored, indexed text field whose analyzer
// the index knows.
std::optional<TextAnalyzer> analyzer_of_stored_text(const SegmentReader& reader, Field field) {
  const FieldEntry& entry = reader.schema().get_field_entry(field);
  const FieldType& type = entry.field_type();
  if (!entry.is_stored() || type.tag() != FieldType::Tag::Str) return std::nullopt;
  const auto& indexing = type.text_options().get_indexing_options();
  if (!indexing) return std::nullopt;
  return reader.tokenizers().get(indexing->tokenizer());
}

// Where going through the documents stopped.
struct DocumentsScanned {
  bool finished;  // the collector took no more, or every document was seen
  DocId next;     // otherwise: the first document not looked at
};

// The documents from 0 in order, each called back when one of its tokens
// of `field` is accepted, until the callback's threshold stops, every
// document is seen, or `budget` documents were looked at. A document whose
// tokens cannot be told from its stored text (a value that is not text, a
// token longer than the index keeps, a token count its exact norm
// contradicts) stops the pass there, for the term walk to go on.
Result<DocumentsScanned> scan_documents(const SegmentReader& reader, Field field, const TextAnalyzer& analyzer,
                                        const TermAutomaton& automaton, uint32_t budget, Score score, Score& threshold,
                                        const PruningCallback& callback) {
  const uint32_t max_doc = reader.max_doc();
  const std::optional<DfaTable> table = automaton.table();
  StoreReader store = LUMIDEX_TRY(StoreReader::open(reader.store_file(), SCANNED_BLOCKS_CACHED));
  std::optional<FieldNormReader> norms;
  if (reader.schema().get_field_entry(field).has_fieldnorms()) {
    Result<FieldNormReader> opened = reader.get_fieldnorms_reader(field);
    if (opened) norms = std::move(*opened);
  }
  BoxTokenStream stream;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(max_doc, budget));
  for (DocId doc = 0; doc < end; ++doc) {
    const Document document = LUMIDEX_TRY(store.get(doc, reader.schema()));
    bool matched = false;
    uint64_t num_tokens = 0;
    for (const FieldValue& value : document.field_values()) {
      if (value.field != field) continue;
      const std::optional<std::string_view> text = value.value.as_text();
      if (!text) return DocumentsScanned{false, doc};
      TokenStream& tokens = analyzer.reuse_token_stream(stream, *text);
      while (tokens.advance()) {
        const std::string& token = tokens.token().text;
        if (token.size() > LONGEST_CHECKED_TOKEN) return DocumentsScanned{false, doc};
        ++num_tokens;
        if (!matched && accepts_key(automaton, table, token)) matched = true;
      }
    }
    if (norms) {
      const uint32_t norm = norm_value_of(norms->norm_id(doc));
      if (norm <= LARGEST_EXACT_NORM ? norm != num_tokens : num_tokens <= LARGEST_EXACT_NORM) {
        return DocumentsScanned{false, doc};
      }
    }
    if (!matched) continue;
    if (!(score > threshold)) return DocumentsScanned{true, doc};
    threshold = callback(doc, score);
    if (!(score > threshold)) return DocumentsScanned{true, doc + 1};
  }
  return DocumentsScanned{end == max_doc, end};
}

}  // namespace

Result<BitSet> automaton_matches(const InvertedIndexReader& reader, std::shared_ptr<const TermAutomaton> automaton,
                                 uint32_t max_doc) {
  BitSet docs = BitSet::with_max_value(max_doc);
  PostingsAdder adder;
  TermStreamer terms = reader.terms().search(std::move(automaton));
  while (terms.advance()) {
    TermInfo term_info = LUMIDEX_TRY(terms.value());
    LUMIDEX_TRY_VOID(adder.add(reader, term_info, 0, max_doc, max_doc, docs));
  }
  if (terms.error()) return std::unexpected(*terms.error());
  return docs;
}

Result<void> AutomatonWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                               const PruningCallback& callback) const {
  constexpr Score SCORE = 1.0f;  // the score of `scorer(reader, 1.0f)`
  // No document can pass: nothing to read (a later segment of a search whose
  // first segments already filled the result).
  if (!(SCORE > threshold)) return {};
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  const uint32_t max_doc = reader.max_doc();

  // The documents in order first, when the estimate says the collector
  // fills within a budget of them; the term walk goes on from where they
  // stopped.
  DocId first = 0;
  std::optional<std::vector<TermInfo>> planned;  // the trigram lists' terms, when asked already
  std::optional<TextAnalyzer> analyzer;
  std::optional<TermNgrams> ngrams;
  if (choice_ != PathChoice::Terms && inverted_index->terms().num_terms() != 0) {
    ngrams = LUMIDEX_TRY(reader.term_ngrams(field_));
    // Only a segment that records that its stored texts give its terms.
    if (ngrams && ngrams->stored_text_gives_terms()) analyzer = analyzer_of_stored_text(reader, field_);
  }
  if (analyzer) {
    std::optional<uint32_t> budget;
    if (choice_ == PathChoice::Documents) {
      budget = forced_budget_;
    } else if (bytes_past_start(*automaton_) > TRIGRAM_PLAN_MAX_ANCHORED_BYTES) {
      const TermDictionary& terms = inverted_index->terms();
      const uint32_t full = static_cast<uint32_t>(
          std::clamp<uint64_t>(terms.num_terms() / BUDGET_TERMS_PER_DOCUMENT, MIN_DOCUMENT_BUDGET, UINT32_MAX));
      if (trigram_plan_) {
        // Short candidate lists: the terms are few, walk them. Long ones:
        // the pattern is common.
        planned = LUMIDEX_TRY(trigram_accepted_terms(terms, *ngrams, *trigram_plan_, *automaton_));
        if (!planned) budget = full;
      } else {
        budget =
            LUMIDEX_TRY(sampled_matches(terms, *automaton_)) > 0 ? full : std::min(full, BUDGET_WITHOUT_SAMPLED_MATCH);
      }
    }
    if (budget) {
      const DocumentsScanned scanned =
          LUMIDEX_TRY(scan_documents(reader, field_, *analyzer, *automaton_, *budget, SCORE, threshold, callback));
      if (scanned.finished) return {};
      first = scanned.next;
    }
  }

  std::optional<FieldNormReader> norms =
      LUMIDEX_TRY(norms_if_every_term_accepted(reader, field_, *inverted_index, automaton_));
  // Every hit scores alike, so a collector that keeps the best hits is
  // usually full within the first documents: those are gathered first,
  // reading only the first blocks of each list, and the rest only if the
  // collector still takes documents. The dictionary is walked once.
  std::vector<TermInfo> terms;
  if (!norms) {
    terms = planned ? std::move(*planned)
                    : LUMIDEX_TRY(accepted_terms(reader, field_, *inverted_index, automaton_, trigram_plan_));
  }
  PostingsAdder adder;
  BitSet docs = BitSet::with_max_value(max_doc);
  const uint32_t window = static_cast<uint32_t>(std::min<uint64_t>(max_doc, uint64_t{first} + first_window_docs_));
  for (auto [from, to] : {std::pair{first, window}, std::pair{window, max_doc}}) {
    // An empty window (a first window of 0, or one that already reached
    // max_doc) has nothing to look at; the next one may.
    if (from == to) continue;
    if (norms) {
      add_documents_with_tokens(*norms, from, to, docs);
    } else {
      for (const TermInfo& term_info : terms) {
        LUMIDEX_TRY_VOID(adder.add(*inverted_index, term_info, from, to, max_doc, docs));
      }
    }
    if (!emit(docs, from, to, SCORE, threshold, callback)) break;
  }
  return {};
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::shared_ptr<const InvertedIndexReader> inverted_index = LUMIDEX_TRY(reader.inverted_index(field_));
  std::optional<FieldNormReader> norms =
      LUMIDEX_TRY(norms_if_every_term_accepted(reader, field_, *inverted_index, automaton_));
  BitSet docs = BitSet::with_max_value(reader.max_doc());
  if (norms) {
    add_documents_with_tokens(*norms, 0, reader.max_doc(), docs);
  } else if (trigram_plan_) {
    PostingsAdder adder;
    for (const TermInfo& term_info :
         LUMIDEX_TRY(accepted_terms(reader, field_, *inverted_index, automaton_, trigram_plan_))) {
      LUMIDEX_TRY_VOID(adder.add(*inverted_index, term_info, 0, reader.max_doc(), reader.max_doc(), docs));
    }
  } else {
    docs = LUMIDEX_TRY(automaton_matches(*inverted_index, automaton_, reader.max_doc()));
  }
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

Result<Explanation> AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  std::unique_ptr<Scorer> scorer = LUMIDEX_TRY(this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return std::unexpected(LumidexError::invalid_argument("Document does not exist"));
  return Explanation{"AutomatonScorer", 1.0f};
}

}  // namespace lumidex
