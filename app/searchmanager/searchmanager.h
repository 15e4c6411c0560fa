// The search manager over Lumidex: one index in a fresh temporary folder and
// its single writer, kept for the life of the process. It turns listed
// buckets and objects into documents of five text fields and the page's
// wildcard queries into regex queries over "name".
//
//   field 0 "name"      the record's name (object key, or bucket name)
//   field 1 "size"      the record's size as an unsigned decimal
//   field 2 "bucket"    the bucket
//   field 3 "mod_time"  the date-time as seconds (see mod_time.h)
//   field 4 "type"      "bucket" or "object"
// Every field is indexed with the "default" tokenizer (frequencies and
// positions, field norms) and stored.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/search_manager_holder.h"
#include "app/searchmanager/index_folder.h"
#include "engine/core/index.h"
#include "engine/indexer/index_writer.h"
#include "engine/schema/schema.h"

namespace quarvix {

// The writer's memory budget, divided among its indexing threads.
inline constexpr size_t WRITER_HEAP_BYTES = 50'000'000;

struct SearchFields {
  lumidex::Schema schema;
  lumidex::Field name;
  lumidex::Field size;
  lumidex::Field bucket;
  lumidex::Field mod_time;
  lumidex::Field type;
};

// The schema, built anew at every call, and its field handles.
SearchFields get_fields();

// A commit that fails may leave the writer dead (it then refuses every later
// document). The next delete_all_documents, which begins every indexing run,
// says so once and starts from a fresh writer: on the same index when the
// folder still takes one, else in a new index folder.
class LumidexSearchManager final : public SearchManager {
 public:
  lumidex::Result<void> delete_all_documents() override;
  // Prints "Indexing: NAME", adds the record and commits it on its own.
  lumidex::Result<void> add_document(const s3client::S3Object& record) override;
  // Adds every record and commits once; prints nothing per record. A stop
  // request is seen between hand-offs of a few dozen records: then nothing
  // is committed (what was handed off stays queued in the writer, uncommitted).
  lumidex::Result<void> add_documents(std::span<const s3client::S3Object> records, std::stop_token stop = {}) override;
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override;

  const lumidex::Index& index() const { return index_; }
  const std::filesystem::path& folder() const { return folder_->path(); }

 private:
  friend lumidex::Result<std::unique_ptr<SearchManager>> intialize_in(const std::filesystem::path& parent);
  LumidexSearchManager(std::filesystem::path parent, std::unique_ptr<IndexFolder> folder, lumidex::Index index,
                       lumidex::IndexWriter writer);
  // Drops the writer and opens a new one, in a new folder if need be.
  lumidex::Result<void> renew_writer();

  std::filesystem::path parent_;  // where index folders are made
  // Members go in reverse order: the writer stops (its threads end, its lock
  // goes), then the index, then the folder is removed.
  std::unique_ptr<IndexFolder> folder_;
  lumidex::Index index_;
  std::optional<lumidex::IndexWriter> writer_;  // none only while a renewal failed
  // The failed commit that may have killed the writer, until it is renewed.
  std::optional<std::string> writer_failure_;
};

// The pattern a typed query becomes: every "*" becomes ".*", and ".*" is
// appended unless the result already ends in "*".
std::string wildcard_pattern(std::string_view query);

// A new, empty index in a fresh index folder under `parent` (see
// index_folder.h), with its writer; the folder goes when the manager does.
lumidex::Result<std::unique_ptr<SearchManager>> intialize_in(const std::filesystem::path& parent);

// The first of `candidates` that is a directory this process may create
// files in, else the system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path first_writable_folder(const std::vector<std::filesystem::path>& candidates);

// Where index folders may be made, in order of preference: memory-backed
// when possible, since every record is a commit of its own and a commit's
// syncing dominates on a disk: $XDG_RUNTIME_DIR when set, then /dev/shm. The
// temporary folder ($TMPDIR, else /tmp) is the last resort (first_writable_folder).
std::vector<std::filesystem::path> index_parent_candidates();

// The folder under which intialize makes the index's folder: the first
// usable of index_parent_candidates().
std::filesystem::path index_parent_folder();

// Removes the index folders that killed programs of this user left in any
// of index_parent_candidates() (remove_stale_index_folders), then
// intialize_in(index_parent_folder()).
lumidex::Result<std::unique_ptr<SearchManager>> intialize();

}  // namespace quarvix
