// IndexReader: keeps a pool of searchers over the committed segments and
// replaces the whole pool when meta.json changes.
//
// A reload takes META_LOCK (so garbage collection cannot delete files between
// reading meta.json and opening them), opens one SegmentReader per committed
// segment, builds a new generation of searchers and publishes it; searches in
// flight keep the searchers they leased. With the on-commit policy the reader
// subscribes to the directory's meta.json watcher and reloads from the
// watcher's callback thread; dropping the reader unsubscribes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "engine/common/error.h"
#include "engine/core/index.h"
#include "engine/directory/watch_callback.h"
#include "engine/reader/pool.h"
#include "engine/reader/searcher.h"

namespace lumidex {

enum class ReloadPolicy {
  Manual,             // only `reload` reloads
  OnCommitWithDelay,  // also whenever the watcher sees meta.json change
};

class InnerIndexReader {
 public:
  InnerIndexReader(Index index, size_t num_searchers) : index_(std::move(index)), num_searchers_(num_searchers) {}

  // A failure leaves the current searchers in service.
  Result<void> reload();
  LeasedItem<Searcher> searcher() { return searcher_pool_.acquire(); }
  const Index& index() const { return index_; }
  SearcherGenerationInventory& searcher_generations() { return generation_inventory_; }

 private:
  Index index_;
  size_t num_searchers_;
  // Serialises reloads (the watcher's and the callers'): two overlapping
  // reloads could otherwise publish the older view of meta.json last.
  std::mutex reload_mutex_;
  Pool<Searcher> searcher_pool_;
  std::atomic<uint64_t> searcher_generation_counter_{0};
  SearcherGenerationInventory generation_inventory_;
};

class IndexReader {
 public:
  // Reloads now, on the calling thread.
  Result<void> reload() { return inner_->reload(); }
  // A searcher of the freshest generation; blocks while all are leased.
  LeasedItem<Searcher> searcher() const { return inner_->searcher(); }
  // The generations some searcher still holds.
  SearcherGenerationInventory& searcher_generations() const { return inner_->searcher_generations(); }

 private:
  friend class IndexReaderBuilder;
  IndexReader(std::shared_ptr<InnerIndexReader> inner, WatchHandle watch_handle)
      : inner_(std::move(inner)), watch_handle_(std::move(watch_handle)) {}

  std::shared_ptr<InnerIndexReader> inner_;
  WatchHandle watch_handle_;
};

class IndexReaderBuilder {
 public:
  // Defaults: reload on commit, as many searchers as processors.
  explicit IndexReaderBuilder(Index index);

  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    reload_policy_ = policy;
    return *this;
  }
  // REQUIRES: num_searchers > 0.
  IndexReaderBuilder& num_searchers(size_t num_searchers);

  // Loads the committed segments once (a failure fails the build) and, on
  // commit, subscribes to meta.json changes.
  Result<IndexReader> try_into() const;

 private:
  Index index_;
  ReloadPolicy reload_policy_ = ReloadPolicy::OnCommitWithDelay;
  size_t num_searchers_;
};

}  // namespace lumidex
