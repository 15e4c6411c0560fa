/*
 * Builds index readers and refills their searcher pools. The builder creates a shared inner
 * reader, loads it once on the calling thread, then may hand the same reload to the directory's
 * watcher. Each reload opens the segments, tags them with a generation and swaps the pool as its
 * last step, so an early error return leaves the pool untouched.
 */
#include "engine/reader/index_reader.h"

#include <thread>

#include "engine/common/assert.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/core/segment.h"

namespace lumidex {

namespace {

constexpr const char* TARGET = "lumidex::reader";

// The segment readers of meta.json's committed segments, read under
// META_LOCK so that no garbage collection runs between the two.
Result<std::vector<SegmentReader>> open_committed_segments(const Index& index) {
  auto lock = index.directory().acquire_lock(META_LOCK);
  if (!lock) return std::unexpected(LumidexError(std::move(lock).error()));
  std::vector<Segment> segments = LUMIDEX_TRY(index.searchable_segments());
  std::vector<SegmentReader> readers;
  readers.reserve(segments.size());
  for (const Segment& segment : segments) readers.push_back(LUMIDEX_TRY(SegmentReader::open(segment)));
  return readers;
}

}  // namespace

Result<void> InnerIndexReader::reload() {
  std::lock_guard reloading(reload_mutex_);
  std::vector<SegmentReader> segment_readers = LUMIDEX_TRY(open_committed_segments(index_));
  // Taken only once the segments are open, so a failed open uses up no id; a failed
  // Searcher::create below does. The first successful load gets 0.
  const uint64_t generation_id = searcher_generation_counter_.fetch_add(1);
  TrackedObject<SearcherGeneration> generation =
      generation_inventory_.track(SearcherGeneration::from_segment_readers(segment_readers, generation_id));
  std::vector<Searcher> searchers;
  searchers.reserve(num_searchers_);
  for (size_t i = 0; i < num_searchers_; ++i) {
    searchers.push_back(LUMIDEX_TRY(Searcher::create(index_, segment_readers, generation)));
  }
  searcher_pool_.publish_new_generation(std::move(searchers));
  return {};
}

// hardware_concurrency() may return 0 when the count is unknown; the max turns that into one
// searcher instead of an empty pool.
IndexReaderBuilder::IndexReaderBuilder(Index index)
    : index_(std::move(index)), num_searchers_(std::max(1u, std::thread::hardware_concurrency())) {}

IndexReaderBuilder& IndexReaderBuilder::num_searchers(size_t num_searchers) {
  LUMIDEX_ASSERT(num_searchers > 0, "assertion failed: num_searchers > 0");
  num_searchers_ = num_searchers;
  return *this;
}

Result<IndexReader> IndexReaderBuilder::try_into() const {
  auto inner = std::make_shared<InnerIndexReader>(index_, num_searchers_);
  // Loading before subscribing lets a failed first load return with no callback registered.
  LUMIDEX_TRY_VOID(inner->reload());
  WatchHandle watch_handle;
  if (reload_policy_ == ReloadPolicy::OnCommitWithDelay) {
    // Weak: a reader that is dropped while the watcher calls it is simply
    // not reloaded.
    std::weak_ptr<InnerIndexReader> weak_inner = inner;
    watch_handle = LUMIDEX_TRY(index_.directory().watch([weak_inner] {
      // The locked pointer keeps the inner reader alive until this reload ends, even if its
      // IndexReader is dropped meanwhile.
      std::shared_ptr<InnerIndexReader> inner = weak_inner.lock();
      if (!inner) return;
      // No caller can receive the error here, so it is logged.
      if (auto reloaded = inner->reload(); !reloaded) {
        LUMIDEX_ERROR(TARGET, "Error while loading searcher after commit was detected. {}", reloaded.error().debug());
      }
    }));
  }
  // Under Manual the handle is still the default-constructed one.
  return IndexReader(std::move(inner), std::move(watch_handle));
}

IndexReaderBuilder Index::reader_builder() const { return IndexReaderBuilder(*this); }

Result<IndexReader> Index::reader() const { return reader_builder().try_into(); }

}  // namespace lumidex
