// Index: the handle on one index directory, and IndexBuilder to create one.
//
// Cheap to copy: copies share the managed directory, the schema, the
// settings, the search executor, the tokenizer registry and the inventory of
// living segment metas (which protects segment files from garbage collection).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/executor.h"
#include "engine/core/index_meta.h"
#include "engine/core/index_settings.h"
#include "engine/core/segment_meta.h"
#include "engine/directory/managed_directory.h"
#include "engine/schema/schema.h"
#include "engine/tokenizer/tokenizer_manager.h"

namespace lumidex {

class Segment;
class IndexWriter;
// Defined by engine/reader, which builds on this layer.
class IndexReader;
class IndexReaderBuilder;

class Index {
 public:
  // A new index in a fresh temporary folder, removed when the last holder goes.
  static Result<Index> create_from_tempdir(Schema schema);
  // A new index in the existing folder `path`, which outlives the process.
  // IndexAlreadyExists when the folder already holds a meta.json.
  static Result<Index> create_in_dir(const std::filesystem::path& path, Schema schema);
  // The index already in `path` (its meta.json must exist).
  static Result<Index> open_in_dir(const std::filesystem::path& path);
  // The index in `directory`.
  static Result<Index> open(std::unique_ptr<Directory> directory);

  const Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  void set_tokenizers(TokenizerManager tokenizers) { tokenizers_ = std::move(tokenizers); }
  // The fields whose terms get a section in each new segment's term n-gram
  // file (".ngram"), which serves regex searches that no prefix narrows. None
  // (the default): every indexed field. The side file is most of a small
  // commit's merge work and a quarter of the index, so a program that
  // searches such patterns on a few fields names just those; the others are
  // searched by the dictionary walk, with the same results. A runtime choice,
  // stored nowhere: set it before taking the writer, whose segments and
  // merges use the Index copy the writer was made from.
  void set_term_ngram_fields(std::optional<std::vector<Field>> fields) { term_ngram_fields_ = std::move(fields); }
  bool has_term_ngrams(Field field) const;
  // Whether the n-gram sections record what they know of the terms (on by
  // default; see TermNgrams). Off, a section has the bytes a rebuild from
  // the finished term dictionary gives, which tests of byte-equal paths
  // compare against.
  void set_term_facts(bool record) { term_facts_ = record; }
  bool records_term_facts() const { return term_facts_; }
  const ManagedDirectory& directory() const { return directory_; }
  const std::shared_ptr<Executor>& search_executor() const { return executor_; }
  SegmentMetaInventory& inventory() const { return *inventory_; }

  // A reader with the default settings: reload on commit, one searcher per
  // processor. Defined in engine/reader.
  Result<IndexReader> reader() const;
  IndexReaderBuilder reader_builder() const;
  // The index's single writer, taking the directory's writer lock (tried
  // once). `writer` picks min(processors, 8) threads, fewer when the heap
  // would give a thread less than 3,000,000 bytes; each thread gets an equal
  // share of `overall_heap_bytes`. Defined with the writer (engine/indexer).
  Result<IndexWriter> writer(size_t overall_heap_bytes) const;
  Result<IndexWriter> writer_with_num_threads(size_t num_threads, size_t overall_heap_bytes) const;

  // meta.json, with its segments tracked in this index's inventory.
  Result<IndexMeta> load_metas() const;
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  Result<std::vector<Segment>> searchable_segments() const;
  // Every segment meta some part of the system still holds.
  std::vector<SegmentMeta> list_all_segment_metas() const;
  // A segment with a fresh random id, max_doc 0 and no deletes.
  Segment new_segment() const;
  Segment segment(SegmentMeta meta) const;

 private:
  friend class IndexBuilder;
  Index(ManagedDirectory directory, Schema schema, IndexSettings settings,
        std::shared_ptr<SegmentMetaInventory> inventory);
  // An index over `directory` from its metas.
  static Index from_metas(ManagedDirectory directory, const IndexMeta& metas,
                          std::shared_ptr<SegmentMetaInventory> inventory);

  ManagedDirectory directory_;
  Schema schema_;
  IndexSettings settings_;
  std::shared_ptr<Executor> executor_;
  TokenizerManager tokenizers_;
  std::optional<std::vector<Field>> term_ngram_fields_;
  bool term_facts_ = true;
  std::shared_ptr<SegmentMetaInventory> inventory_;
};

class IndexBuilder {
 public:
  IndexBuilder() : tokenizers_(TokenizerManager::default_manager()) {}
  IndexBuilder& schema(Schema schema) {
    schema_ = std::move(schema);
    return *this;
  }
  IndexBuilder& settings(IndexSettings settings) {
    settings_ = std::move(settings);
    return *this;
  }
  IndexBuilder& tokenizers(TokenizerManager tokenizers) {
    tokenizers_ = std::move(tokenizers);
    return *this;
  }
  // Writes a fresh meta.json (overwriting any) into `directory` and opens it.
  Result<Index> create(std::unique_ptr<Directory> directory) const;

 private:
  std::optional<Schema> schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_;
};

// Reads meta.json from `directory`, tracking its segments in `inventory`.
Result<IndexMeta> load_metas(const Directory& directory, SegmentMetaInventory& inventory);

// Syncs the directory, then atomically replaces meta.json with `metas`.
Result<void> save_metas(const IndexMeta& metas, const Directory& directory);

}  // namespace lumidex
