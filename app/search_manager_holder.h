// What the commands need from the search manager, and the shared state that
// guards it.
//
// The search manager over Lumidex (app/searchmanager/, created by
// `intialize`) implements `SearchManager`; tests put fakes in its place.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/fair_mutex.h"
#include "app/records.h"
#include "app/s3client/s3_object.h"
#include "engine/common/error.h"

namespace quarvix {

class SearchManager {
 public:
  virtual ~SearchManager() = default;
  // Empties the index at the writer's next commit.
  virtual lumidex::Result<void> delete_all_documents() = 0;
  // Adds one listed bucket or object and commits it.
  virtual lumidex::Result<void> add_document(const s3client::S3Object& record) = 0;
  // Adds many records and commits them once: it is the commit that costs,
  // not the documents. Once `stop` is requested it gives up between records
  // and commits nothing (an error). By default one add_document each,
  // stopping at the first failure.
  virtual lumidex::Result<void> add_documents(std::span<const s3client::S3Object> records, std::stop_token stop = {}) {
    for (const auto& record : records) {
      if (stop.stop_requested()) return std::unexpected(lumidex::LumidexError::system_error("stopped"));
      if (auto added = add_document(record); !added) return added;
    }
    return {};
  }
  // The wildcard search of the page: at most 10 hits, best first.
  virtual lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) = 0;
};

// The one piece of managed state: the search manager behind a lock. A lock
// whose earlier holder failed (left by an exception) is poisoned, and taking
// it again stops the program. Once closed (the program is ending) it holds no
// search manager: a guard taken then says so, and its caller refuses its work.
class SearchManagerHolder {
 public:
  explicit SearchManagerHolder(std::unique_ptr<SearchManager> manager) : manager_(std::move(manager)) {}

  class Guard {
   public:
    // False once the holder is closed; the search manager must not be used then.
    explicit operator bool() const { return holder_.manager_ != nullptr; }
    SearchManager& operator*() const { return *get(); }
    SearchManager* operator->() const { return get(); }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) holder_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class SearchManagerHolder;
    explicit Guard(SearchManagerHolder& holder);
    SearchManager* get() const;

    SearchManagerHolder& holder_;
    std::unique_lock<FairMutex> lock_;
    int exceptions_at_entry_;
  };

  // Takes the lock; hold the guard for exactly one search-manager call, and
  // check it first: after close() it holds none.
  Guard lock() { return Guard(*this); }

  // Waits for the call in progress, then drops the search manager (its writer
  // stops, its index folder goes). For the end of the process: later guards
  // hold no search manager. Idempotent.
  void close();

 private:
  std::unique_ptr<SearchManager> manager_;
  // Guards every use of `manager_` and `poisoned_`; first come, first served,
  // so that searches get their turn between the records of an indexing run.
  FairMutex mutex_;
  bool poisoned_ = false;
};

}  // namespace quarvix
