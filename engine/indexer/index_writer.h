// IndexWriter: the single writer of an index.
//
// Every operation gets an opstamp. `add_document` queues the document on a
// bounded channel (10,000 batches) and returns; worker threads
// ("thrd-lumidex-index" + a number) build segments in memory and hand them to
// the segment updater. `commit` is a barrier: the channel is replaced, the old
// workers finish what was queued before it and are joined, new workers start,
// and the segment updater publishes every registered segment.
//
// After a failed commit. A worker that fails (a segment file that cannot be
// created or written) kills the writer: `add_document` fails with the
// killed-writer error and the next `prepare_commit` returns the worker's
// error. That commit leaves the writer dead for good: no worker is started
// again, every later `add_document` fails and every later `prepare_commit`
// returns the same error, so no document is ever accepted that no worker
// would index. Nothing of that failed commit is published; meta.json keeps
// the last successful commit. The way out is to drop the writer and create a
// new one.
//
// Threads. `add_document` and `delete_all_documents` may be called from any
// thread, also while another thread commits: a commit publishes what is
// registered when its publication runs, and a `delete_all_documents` that
// clears the registers while a commit is under way stays done (the commit
// re-registers only entries still registered, in one hold of the registers'
// lock). `commit`, `prepare_commit` and `PreparedCommit::commit` are for one
// thread at a time: two commits must not overlap. Dropping the writer
// needs exclusive use; it cancels the merges in flight (see
// SegmentUpdater) and returns without waiting for them to finish.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/error.h"
#include "engine/core/index.h"
#include "engine/directory/directory.h"
#include "engine/indexer/segment_updater.h"
#include "engine/schema/document.h"

namespace lumidex {

class PreparedCommit;

class IndexWriter {
 public:
  static constexpr size_t MEMORY_ARENA_NUM_BYTES_MIN = 3'000'000;
  // 2^32 - 1 minus a margin of 1,000,000 bytes.
  static constexpr size_t MEMORY_ARENA_NUM_BYTES_MAX = 4'293'967'295;
  // A segment is flushed once its memory figure is within this of the budget.
  static constexpr size_t MARGIN_IN_BYTES = 1'000'000;
  static constexpr size_t PIPELINE_MAX_SIZE_IN_DOCS = 10'000;

  // Called by Index::writer_with_num_threads, which holds the writer lock.
  static Result<IndexWriter> create(Index index, size_t num_threads, size_t memory_arena_in_bytes_per_thread,
                                    DirectoryLock directory_lock);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  // Stops the writer: the updater is killed, the channel closed, every worker
  // joined; queued documents are not published. The writer lock is released.
  ~IndexWriter();

  // Queues the document; returns its opstamp. Fails with ErrorInThread once
  // the writer was killed, and with InvalidArgument (nothing queued, no
  // opstamp drawn) for a pre-tokenized token whose position cannot be stored.
  Result<Opstamp> add_document(Document document);
  // Queues the documents in order as one item of the pipeline, with
  // consecutive opstamps; returns the last one (nothing for none). A bulk
  // load's documents then cost the channel one hand-off per batch, not one
  // per document; the pipeline holds up to its capacity in batches, so keep
  // batches small (tens of documents). Refuses the whole batch, nothing
  // queued and no opstamp drawn, if any document would be refused alone.
  Result<std::optional<Opstamp>> add_documents(std::vector<Document> documents);
  // prepare_commit, then PreparedCommit::commit.
  Result<Opstamp> commit();
  // The barrier: every document added before it is in a registered segment.
  Result<PreparedCommit> prepare_commit();
  // Forgets every registered segment and resets the opstamp counter to the
  // opstamp the index had when the writer was created; the index on disk
  // changes at the next commit.
  Result<Opstamp> delete_all_documents();

  const Index& index() const;
  const SegmentUpdater& segment_updater() const;
  size_t num_threads() const;
  size_t memory_arena_in_bytes_per_thread() const;
  // Names of the running workers, in start order.
  std::vector<std::string> worker_names() const;

 private:
  friend class PreparedCommit;
  struct Inner;
  explicit IndexWriter(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

class PreparedCommit {
 public:
  Opstamp opstamp() const { return opstamp_; }
  void set_payload(std::string payload) { payload_ = std::move(payload); }
  // Publishes the commit through the segment updater; waits for it.
  Result<Opstamp> commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter& writer, Opstamp opstamp) : writer_(&writer), opstamp_(opstamp) {}
  IndexWriter* writer_;
  Opstamp opstamp_;
  std::optional<std::string> payload_;
};

}  // namespace lumidex
