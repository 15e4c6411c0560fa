#include "engine/indexer/index_writer.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "engine/common/assert.h"
#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/indexer/index_writer_status.h"
#include "engine/indexer/postings_writer.h"
#include "engine/indexer/segment_writer.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::indexer::index_writer";
constexpr const char* KILLED_WORKER_START =
    "The index writer was killed. It can happen if an indexing worker encounterred an Io error for instance.";
constexpr const char* KILLED_ADD =
    "An index writer was killed.. A worker thread encounterred an error (io::Error most likely) or panicked.";

struct WorkerHandle {
  std::string name;
  std::thread thread;
  // Written by the thread just before it ends, read after the join.
  std::shared_ptr<std::optional<Result<void>>> result;
};

// Receives the next batch that is not empty; nothing once the channel is
// closed and drained.
std::optional<AddBatch> next_batch(const AddBatchReceiver& receiver) {
  while (auto batch = receiver.recv()) {
    if (!batch->empty()) return batch;
  }
  return std::nullopt;
}

// Builds one segment from `first` and the batches after it, until the channel
// is closed and drained or the memory budget is reached, then hands it over.
Result<void> index_documents(size_t memory_budget, Segment segment, AddBatch first, const AddBatchReceiver& receiver,
                             SegmentUpdater& segment_updater, DeleteCursor delete_cursor) {
  SegmentWriter segment_writer =
      LUMIDEX_TRY(SegmentWriter::for_segment(memory_budget, segment, segment.index().schema()));
  std::optional<AddBatch> batch = std::move(first);
  while (batch) {
    for (AddOperation& operation : *batch) LUMIDEX_TRY_VOID(segment_writer.add_document(std::move(operation)));
    if (segment_writer.mem_usage() >= memory_budget - IndexWriter::MARGIN_IN_BYTES) {
      LUMIDEX_INFO(TARGET, "Buffer limit reached, flushing segment with maxdoc={}.", segment_writer.max_doc());
      break;
    }
    // A writer being dropped discards what is queued: stop early.
    if (!segment_updater.is_alive()) break;
    batch = next_batch(receiver);
  }
  if (!segment_updater.is_alive()) return {};
  const uint32_t max_doc = segment_writer.max_doc();
  LUMIDEX_ASSERT(max_doc > 0, "assertion failed: max_doc > 0");
  LUMIDEX_TRY_VOID(std::move(segment_writer).finalize());
  SegmentMeta meta = segment.meta().with_max_doc(max_doc);
  // No delete is ever queued, so the segment has no deleted-documents set.
  meta.untrack_temp_docstore();
  return segment_updater.schedule_add_segment(SegmentEntry(std::move(meta), delete_cursor)).wait();
}

Result<void> worker_loop(size_t memory_budget, const Index& index, const AddBatchReceiver& receiver,
                         SegmentUpdater& segment_updater, DeleteCursor delete_cursor) {
  while (true) {
    // The first batch is taken before the segment is created, so a worker
    // never creates segment files without a document for them.
    std::optional<AddBatch> first = next_batch(receiver);
    if (!first) return {};
    if (!segment_updater.is_alive()) continue;
    delete_cursor.skip_to(first->front().opstamp);
    LUMIDEX_TRY_VOID(index_documents(memory_budget, index.new_segment(), *std::move(first), receiver, segment_updater,
                                     delete_cursor));
  }
}

}  // namespace

struct IndexWriter::Inner {
  Inner(DirectoryLock lock, Index index_, size_t num_threads_, size_t budget, SegmentUpdater updater, Stamper stamper_,
        Opstamp committed, AddBatchSender sender, IndexWriterStatus status_)
      : directory_lock(std::move(lock)),
        index(std::move(index_)),
        memory_arena_in_bytes_per_thread(budget),
        num_threads(num_threads_),
        segment_updater(std::move(updater)),
        stamper(std::move(stamper_)),
        committed_opstamp(committed),
        operation_sender(std::move(sender)),
        status(std::move(status_)) {}

  Result<void> add_indexing_worker();
  void join_all(std::vector<WorkerHandle>& handles, std::optional<LumidexError>& first_error);
  void poison(LumidexError error);

  DirectoryLock directory_lock;
  Index index;
  size_t memory_arena_in_bytes_per_thread;
  size_t num_threads;
  SegmentUpdater segment_updater;
  Stamper stamper;
  DeleteQueue delete_queue;
  Opstamp committed_opstamp;
  uint64_t worker_id = 0;
  std::vector<WorkerHandle> workers;

  // Guards `operation_sender` and `status`: adds hold it shared while they
  // send, a commit or drop holds it exclusively while it swaps the channel.
  mutable std::shared_mutex channel_lock;
  AddBatchSender operation_sender;
  IndexWriterStatus status;
  // Set when a commit found a failed worker: the writer stays dead.
  std::optional<LumidexError> failure;
};

Result<void> IndexWriter::Inner::add_indexing_worker() {
  std::optional<AddBatchReceiver> receiver = status.operation_receiver();
  if (!receiver) return std::unexpected(LumidexError::error_in_thread(KILLED_WORKER_START));
  auto bomb = std::make_shared<IndexWriterBomb>(status.create_bomb());
  WorkerHandle handle{
      "thrd-lumidex-index" + std::to_string(worker_id), {}, std::make_shared<std::optional<Result<void>>>()};
  try {
    handle.thread = std::thread([name = handle.name, result = handle.result, bomb, receiver = *std::move(receiver),
                                 updater = segment_updater, cursor = delete_queue.cursor(), index = index,
                                 budget = memory_arena_in_bytes_per_thread]() mutable {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      Result<void> outcome;
      try {
        outcome = worker_loop(budget, index, receiver, updater, cursor);
      } catch (const std::exception& e) {
        outcome = std::unexpected(LumidexError::error_in_thread(debug_str(e.what())));
      } catch (...) {
        outcome = std::unexpected(LumidexError::error_in_thread(debug_str("unknown panic")));
      }
      if (outcome) bomb->defuse();
      *result = std::move(outcome);
    });
  } catch (const std::system_error& e) {
    bomb->defuse();
    return std::unexpected(IoError{IoErrorKind::Other, e.what(), e.code().value()});
  }
  ++worker_id;
  workers.push_back(std::move(handle));
  return {};
}

void IndexWriter::Inner::join_all(std::vector<WorkerHandle>& handles, std::optional<LumidexError>& first_error) {
  for (WorkerHandle& handle : handles) {
    if (handle.thread.joinable()) handle.thread.join();
    if (!first_error && handle.result->has_value() && !handle.result->value()) {
      first_error = handle.result->value().error();
    }
  }
}

void IndexWriter::Inner::poison(LumidexError error) {
  failure = error;
  AddBatchSender closed;
  {
    std::unique_lock lock(channel_lock);
    status.kill();
    std::swap(closed, operation_sender);
  }
  closed.reset();
  std::vector<WorkerHandle> started = std::move(workers);
  workers.clear();
  std::optional<LumidexError> ignored;
  join_all(started, ignored);
}

IndexWriter::IndexWriter(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;

Result<IndexWriter> IndexWriter::create(Index index, size_t num_threads, size_t memory_arena_in_bytes_per_thread,
                                        DirectoryLock directory_lock) {
  // Without a worker every document would be queued and never indexed.
  if (num_threads == 0) {
    return std::unexpected(LumidexError::invalid_argument("The number of indexing threads needs to be at least 1."));
  }
  if (memory_arena_in_bytes_per_thread < MEMORY_ARENA_NUM_BYTES_MIN) {
    return std::unexpected(LumidexError::invalid_argument(
        fmt::format("The memory arena in bytes per thread needs to be at least {}.", MEMORY_ARENA_NUM_BYTES_MIN)));
  }
  if (memory_arena_in_bytes_per_thread >= MEMORY_ARENA_NUM_BYTES_MAX) {
    return std::unexpected(LumidexError::invalid_argument(
        fmt::format("The memory arena in bytes per thread cannot exceed {}", MEMORY_ARENA_NUM_BYTES_MAX)));
  }
  auto [sender, receiver] = bounded_channel<AddBatch>(PIPELINE_MAX_SIZE_IN_DOCS);
  DeleteQueue delete_queue;
  IndexMeta metas = LUMIDEX_TRY(index.load_metas());
  Stamper stamper(metas.opstamp);
  SegmentUpdater segment_updater = LUMIDEX_TRY(SegmentUpdater::create(index, stamper, delete_queue.cursor()));
  auto inner = std::make_unique<Inner>(std::move(directory_lock), std::move(index), num_threads,
                                       memory_arena_in_bytes_per_thread, std::move(segment_updater), stamper,
                                       metas.opstamp, std::move(sender), IndexWriterStatus(std::move(receiver)));
  IndexWriter writer(std::move(inner));
  for (size_t i = 0; i < num_threads; ++i) LUMIDEX_TRY_VOID(writer.inner_->add_indexing_worker());
  return writer;
}

IndexWriter::~IndexWriter() {
  if (!inner_) return;
  inner_->segment_updater.kill();
  AddBatchSender closed;
  {
    std::unique_lock lock(inner_->channel_lock);
    std::swap(closed, inner_->operation_sender);
  }
  closed.reset();
  std::optional<LumidexError> ignored;
  inner_->join_all(inner_->workers, ignored);
}

Result<Opstamp> IndexWriter::add_document(Document document) {
  // Refused here, on the caller's thread: a worker meeting it would fail and
  // take the writer down with it.
  LUMIDEX_TRY_VOID(check_pre_tokenized_positions(inner_->index.schema(), document));
  const Opstamp opstamp = inner_->stamper.stamp();
  AddBatch batch;
  batch.reserve(1);
  batch.push_back({opstamp, std::move(document)});
  std::shared_lock lock(inner_->channel_lock);
  if (!inner_->status.is_alive() || !inner_->operation_sender.send(std::move(batch))) {
    return std::unexpected(LumidexError::error_in_thread(KILLED_ADD));
  }
  return opstamp;
}

Result<std::optional<Opstamp>> IndexWriter::add_documents(std::vector<Document> documents) {
  if (documents.empty()) return std::nullopt;
  for (const Document& document : documents) {
    LUMIDEX_TRY_VOID(check_pre_tokenized_positions(inner_->index.schema(), document));
  }
  const Opstamp first = inner_->stamper.stamps(documents.size());
  AddBatch batch;
  batch.reserve(documents.size());
  for (Document& document : documents) batch.push_back({first + batch.size(), std::move(document)});
  std::shared_lock lock(inner_->channel_lock);
  if (!inner_->status.is_alive() || !inner_->operation_sender.send(std::move(batch))) {
    return std::unexpected(LumidexError::error_in_thread(KILLED_ADD));
  }
  return first + documents.size() - 1;
}

Result<PreparedCommit> IndexWriter::prepare_commit() {
  LUMIDEX_INFO(TARGET, "Preparing commit");
  if (inner_->failure) return std::unexpected(*inner_->failure);
  auto [sender, receiver] = bounded_channel<AddBatch>(PIPELINE_MAX_SIZE_IN_DOCS);
  {
    std::unique_lock lock(inner_->channel_lock);
    std::swap(inner_->operation_sender, sender);
    inner_->status = IndexWriterStatus(std::move(receiver));
  }
  // Dropping the old sending end closes the old channel once drained.
  sender.reset();

  std::vector<WorkerHandle> former = std::move(inner_->workers);
  inner_->workers.clear();
  std::optional<LumidexError> worker_error;
  inner_->join_all(former, worker_error);
  if (worker_error) {
    inner_->poison(*worker_error);
    return std::unexpected(*std::move(worker_error));
  }
  for (size_t i = 0; i < inner_->num_threads; ++i) {
    auto started = inner_->add_indexing_worker();
    if (!started) {
      inner_->poison(started.error());
      return std::unexpected(std::move(started).error());
    }
  }
  const Opstamp opstamp = inner_->stamper.stamp();
  LUMIDEX_INFO(TARGET, "Prepared commit {}", opstamp);
  return PreparedCommit(*this, opstamp);
}

Result<Opstamp> IndexWriter::commit() {
  PreparedCommit prepared = LUMIDEX_TRY(prepare_commit());
  return std::move(prepared).commit();
}

Result<Opstamp> IndexWriter::delete_all_documents() {
  inner_->segment_updater.remove_all_segments();
  return inner_->stamper.revert(inner_->committed_opstamp);
}

const Index& IndexWriter::index() const { return inner_->index; }
const SegmentUpdater& IndexWriter::segment_updater() const { return inner_->segment_updater; }
size_t IndexWriter::num_threads() const { return inner_->num_threads; }
size_t IndexWriter::memory_arena_in_bytes_per_thread() const { return inner_->memory_arena_in_bytes_per_thread; }

std::vector<std::string> IndexWriter::worker_names() const {
  std::vector<std::string> names;
  for (const WorkerHandle& handle : inner_->workers) names.push_back(handle.name);
  return names;
}

Result<Opstamp> PreparedCommit::commit() && {
  LUMIDEX_INFO("lumidex::indexer::prepared_commit", "committing {}", opstamp_);
  return writer_->inner_->segment_updater.schedule_commit(opstamp_, std::move(payload_)).wait();
}

// The writer entry points of Index live here, above the index itself.
Result<IndexWriter> Index::writer(size_t overall_heap_bytes) const {
  size_t num_threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  if (overall_heap_bytes / num_threads < IndexWriter::MEMORY_ARENA_NUM_BYTES_MIN) {
    num_threads = std::max<size_t>(overall_heap_bytes / IndexWriter::MEMORY_ARENA_NUM_BYTES_MIN, 1);
  }
  return writer_with_num_threads(num_threads, overall_heap_bytes);
}

Result<IndexWriter> Index::writer_with_num_threads(size_t num_threads, size_t overall_heap_bytes) const {
  auto lock = directory().acquire_lock(INDEX_WRITER_LOCK);
  if (!lock) {
    return std::unexpected(LumidexError::lock_failure(
        std::move(lock).error(),
        "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
        "`IndexWriter` working on this `Directory`, in this process or in a different process."));
  }
  // Zero threads is refused by `create`; no division by it here.
  const size_t per_thread = num_threads == 0 ? 0 : overall_heap_bytes / num_threads;
  return IndexWriter::create(*this, num_threads, per_thread, *std::move(lock));
}

}  // namespace lumidex
