/*
 * Keeps a full-text index in a private folder, fills it with S3 records and answers wildcard
 * queries over their names. Startup first clears folders left by ended programs, then picks a
 * parent folder and builds folder, index and writer there as one unit. An indexing run goes
 * through delete_all_documents, which also replaces a writer whose commit failed, and then through
 * the add methods, which commit. A search opens its own reader on the index, so it depends on
 * commits and not on the state of the writer.
 */
#include "app/searchmanager/searchmanager.h"

#include <fmt/core.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/base/stdout_line.h"
#include "app/searchmanager/mod_time.h"
#include "engine/collector/top_docs.h"
#include "engine/common/assert.h"
#include "engine/common/diagnostic.h"
#include "engine/indexer/index_writer.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "engine/reader/searcher.h"

namespace quarvix {
namespace {

// Turns a field name into its handle. A missing name is a programming error, so it trips the
// assertion instead of returning an error.
lumidex::Field field_or_die(const lumidex::Schema& schema, std::string_view name) {
  auto field = schema.get_field(name);
  LUMIDEX_ASSERT(field.has_value(), "the search schema has no field named " + std::string(name));
  return *field;
}

// The first stored value of `field` as text: none when there is none; a value
// of another kind cannot come from documents we wrote and stops the program.
std::optional<std::string> first_text(const lumidex::Document& document, lumidex::Field field,
                                      std::string_view field_name) {
  const lumidex::Value* value = document.get_first(field);
  if (value == nullptr) return std::nullopt;
  auto text = value->as_text();
  LUMIDEX_ASSERT(text.has_value(), "the stored \"" + std::string(field_name) + "\" value is not text");
  return std::string(*text);
}

}  // namespace

// The order of the names fixes the field ids, 0 for "name" up to 4 for "type". An index already
// holding documents relies on those ids, so a reordering changes what its stored values mean.
SearchFields get_fields() {
  auto builder = lumidex::Schema::builder();
  const auto options = lumidex::TEXT | lumidex::STORED;
  for (const char* name : {"name", "size", "bucket", "mod_time", "type"}) builder.add_text_field(name, options);
  lumidex::Schema schema = std::move(builder).build();
  // The schema is copied, not moved: the initialisers after it run in order and still look their
  // fields up in it.
  return SearchFields{schema,
                      field_or_die(schema, "name"),
                      field_or_die(schema, "size"),
                      field_or_die(schema, "bucket"),
                      field_or_die(schema, "mod_time"),
                      field_or_die(schema, "type")};
}

std::string wildcard_pattern(std::string_view query) {
  std::string pattern;
  pattern.reserve(query.size() + 2);
  for (char c : query) {
    if (c == '*') {
      pattern += ".*";
    } else {
      // Other characters are not escaped and keep their regex meaning: "a.c" also finds "abc", and
      // "(" gives a pattern that the search rejects.
      pattern += c;
    }
  }
  // The empty test must come first, since back() on an empty string is undefined. "a*b" has become
  // "a.*b" here and gets a final ".*", while "rep*" has become "rep.*" and stays as it is.
  if (pattern.empty() || pattern.back() != '*') pattern += ".*";
  return pattern;
}

namespace {

// The member order matters: they are destroyed from the last to the first, so the writer stops
// before the index goes and the folder is removed.
struct FreshIndex {
  std::unique_ptr<IndexFolder> folder;
  lumidex::Index index;
  lumidex::IndexWriter writer;
};

// Makes the folder, the index in it and the writer on it, in that order. When a later step fails,
// the early return destroys what was already made, and the folder is removed from disk with it.
lumidex::Result<FreshIndex> fresh_index(const std::filesystem::path& parent) {
  auto folder = IndexFolder::create(parent);
  if (!folder) return std::unexpected(folder.error());
  const SearchFields fields = get_fields();
  auto index = lumidex::Index::create_in_dir((*folder)->path(), fields.schema);
  if (!index) return std::unexpected(index.error());
  // Searches match patterns against the name alone, so only its terms get the
  // n-gram side file that answers a leading `*`: the other fields' sections
  // would cost every commit's merges and grow the index for nothing.
  index->set_term_ngram_fields(std::vector{fields.name});
  auto writer = index->writer(WRITER_HEAP_BYTES);
  if (!writer) return std::unexpected(writer.error());
  return FreshIndex{std::move(*folder), std::move(*index), std::move(*writer)};
}

}  // namespace

LumidexSearchManager::LumidexSearchManager(std::filesystem::path parent, std::unique_ptr<IndexFolder> folder,
                                           lumidex::Index index, lumidex::IndexWriter writer)
    : parent_(std::move(parent)), folder_(std::move(folder)), index_(std::move(index)), writer_(std::move(writer)) {}

// Tries the cheap repair first: a new writer on the same index, which keeps the folder and what
// was committed. Failing that, it builds everything anew under parent_. When that fails too,
// writer_ stays empty while index_ and folder_ keep their old values, and add_documents returns an
// error until a later renewal succeeds.
lumidex::Result<void> LumidexSearchManager::renew_writer() {
  writer_.reset();  // its lock on the folder goes first
  if (auto writer = index_.writer(WRITER_HEAP_BYTES)) {
    writer_.emplace(std::move(*writer));
    return {};
  }
  // The folder itself is what failed (gone, say): start over in a new one.
  auto fresh = fresh_index(parent_);
  if (!fresh) return std::unexpected(fresh.error());
  // The folder is replaced last, because assigning folder_ destroys the old IndexFolder and
  // removes its directory. By then neither writer_ nor index_ refers to it.
  writer_.emplace(std::move(fresh->writer));
  index_ = std::move(fresh->index);
  folder_ = std::move(fresh->folder);
  return {};
}

// Begins an indexing run. After a failed commit or a failed renewal it first gets a working
// writer, and only then queues the deletion.
lumidex::Result<void> LumidexSearchManager::delete_all_documents() {
  if (writer_failure_ || !writer_) {
    print_flushed_line("The index writer failed in an earlier run (" + writer_failure_.value_or("no writer") +
                       "); indexing starts from a fresh writer");
    // Cleared before the renewal so that a success leaves no trace and the message is not printed
    // again. A failed renewal stores its own error, which makes the next call try once more.
    writer_failure_.reset();
    if (auto renewed = renew_writer(); !renewed) {
      writer_failure_ = renewed.error().debug();
      return std::unexpected(renewed.error());
    }
  }
  // The deletion takes effect with the next commit; until then searches still find the old
  // records.
  auto deleted = writer_->delete_all_documents();
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

namespace {

// Gives each of the five fields exactly one text value, numbers included, since the schema has
// text fields only. The search relies on this when it reads "name" back.
lumidex::Document document_of(const SearchFields& fields, const s3client::S3Object& record) {
  lumidex::Document document;
  document.add_text(fields.name, record.name);
  document.add_text(fields.size, std::to_string(record.size));
  document.add_text(fields.bucket, record.bucket);
  document.add_text(fields.mod_time, mod_time_text(record.mod_time));
  document.add_text(fields.type, record.ftype);
  return document;
}

}  // namespace

lumidex::Result<void> LumidexSearchManager::add_document(const s3client::S3Object& record) {
  print_line("Indexing: " + record.name);
  return add_documents(std::span(&record, 1));
}

// Hands the records over in batches and commits once at the end. An empty span skips the loop but
// still commits, which also carries out a deletion queued before it.
lumidex::Result<void> LumidexSearchManager::add_documents(std::span<const s3client::S3Object> records,
                                                          std::stop_token stop) {
  // This is the state after a renewal that failed; delete_all_documents is what tries to leave it.
  if (!writer_) return std::unexpected(lumidex::LumidexError::system_error("the index has no writer"));
  const SearchFields fields = get_fields();
  // Handed to the writer a few dozen at a time: one hand-off to a worker per
  // batch instead of per record, and the pipeline holds only a few batches.
  // A refused batch shows again as the commit's error.
  constexpr size_t BATCH = 32;
  for (size_t start = 0; start < records.size(); start += BATCH) {
    // A large batch takes seconds: a closing window does not wait for it.
    if (stop.stop_requested()) {
      // Returns before the commit and leaves writer_failure_ alone, so a stop does not cause the
      // writer to be replaced in the next run.
      return std::unexpected(lumidex::LumidexError::system_error("indexing stopped; the batch was not committed"));
    }
    // The last batch may be shorter: 100 records go over as 32, 32, 32 and 4.
    const auto part = records.subspan(start, std::min(BATCH, records.size() - start));
    std::vector<lumidex::Document> batch;
    batch.reserve(part.size());
    for (const auto& record : part) batch.push_back(document_of(fields, record));
    (void)writer_->add_documents(std::move(batch));
  }
  auto committed = writer_->commit();
  if (!committed) {
    // Keeps the first failure, as later commits on a dead writer would fail only as a consequence
    // of it.
    if (!writer_failure_) writer_failure_ = committed.error().debug();
    return std::unexpected(committed.error());
  }
  return {};
}

// Runs the query as a regex over the terms of "name", then loads each hit's stored document and
// turns it into a File. The query's case is left as typed, while the indexed terms are lower case,
// so "Report" does not find "Report-final.pdf". A pattern that does not compile returns an error
// before a reader is opened.
lumidex::Result<std::vector<File>> LumidexSearchManager::search_regexmatch(std::string_view query) {
  const std::string pattern = wildcard_pattern(query);
  const lumidex::Field name = get_fields().name;
  auto regex_query = lumidex::RegexQuery::from_pattern(pattern, name);
  if (!regex_query) return std::unexpected(regex_query.error());
  // A reader opened for this call sees every record committed so far, also
  // while indexing goes on; it watches nothing and keeps one searcher.
  auto reader = index_.reader_builder().reload_policy(lumidex::ReloadPolicy::Manual).num_searchers(1).try_into();
  if (!reader) return std::unexpected(reader.error());
  auto searcher = reader->searcher();
  // At most ten hits come back, so the count printed below is the number returned and not the
  // number of matching documents.
  auto hits = searcher->search(*regex_query, lumidex::TopDocs::with_limit(10));
  if (!hits) return std::unexpected(hits.error());
  print_line("Searching query: " + lumidex::debug_str(pattern) + ", results found: " + std::to_string(hits->size()));

  const SearchFields fields = get_fields();
  std::vector<File> files;
  files.reserve(hits->size());
  for (const auto& [score, address] : *hits) {
    auto document = searcher->doc(address);
    if (!document) return std::unexpected(document.error());
    print_line(fields.schema.to_json(*document));
    auto file_name = first_text(*document, fields.name, "name");
    LUMIDEX_ASSERT(file_name.has_value(), "a stored document has no \"name\"");
    // Size and time are set to 0 whatever the index holds; the stored values appear only in the
    // JSON line printed above.
    files.push_back(File{std::move(*file_name), first_text(*document, fields.bucket, "bucket").value_or("EMPTY"), 0, 0,
                         first_text(*document, fields.type, "type").value_or("EMPTY")});
  }
  flush_lines();
  return files;
}

// The parent is handed to the manager as well, because renew_writer may have to make another
// folder there.
lumidex::Result<std::unique_ptr<SearchManager>> intialize_in(const std::filesystem::path& parent) {
  auto fresh = fresh_index(parent);
  if (!fresh) return std::unexpected(fresh.error());
  return std::unique_ptr<SearchManager>(
      new LumidexSearchManager(parent, std::move(fresh->folder), std::move(fresh->index), std::move(fresh->writer)));
}

// Relative candidates are skipped, as they would depend on the working directory. The error_code
// overload makes a missing or unreadable path count as "not a directory" instead of throwing.
// Creating an entry in a directory takes both write and search permission, hence W_OK with X_OK.
std::filesystem::path first_writable_folder(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (candidate.is_absolute() && std::filesystem::is_directory(candidate, error) &&
        ::access(candidate.c_str(), W_OK | X_OK) == 0)
      return candidate;
  }
  // The lookup can fail, for instance when TMPDIR names something that is not a directory; /tmp is
  // then returned unchecked.
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

std::vector<std::filesystem::path> index_parent_candidates() {
  std::vector<std::filesystem::path> candidates;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset. Whether a candidate is usable is decided
  // later, in first_writable_folder.
  if (runtime != nullptr && *runtime != '\0') candidates.emplace_back(runtime);
  candidates.emplace_back("/dev/shm");
  return candidates;
}

std::filesystem::path index_parent_folder() { return first_writable_folder(index_parent_candidates()); }

// Cleans every possible parent and not just the one chosen now, since an earlier run may have had
// another environment and put its folder elsewhere. Folders of programs still running keep their
// locks and are left alone.
lumidex::Result<std::unique_ptr<SearchManager>> intialize() {
  std::vector<std::filesystem::path> parents = index_parent_candidates();
  parents.push_back(first_writable_folder({}));  // the temporary folder
  for (const auto& parent : parents) {
    // XDG_RUNTIME_DIR may hold a relative path; nothing is deleted relative to the working
    // directory.
    if (!parent.is_absolute()) continue;
    for (const auto& removed : remove_stale_index_folders(parent)) {
      print_line("Removed the index folder of an earlier run that ended without removing it: " + removed.string());
    }
  }
  flush_lines();
  return intialize_in(index_parent_folder());
}

}  // namespace quarvix
