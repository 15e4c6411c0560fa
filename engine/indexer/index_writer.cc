#include "engine/indexer/index_writer.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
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

// The stacks of the indexing workers, kept by the writer across commits.
//
// Every commit joins each worker and starts a new thread in its place. A
// thread on a stack of glibc's own gives the stack's pages back when it ends
// (a madvise over the whole stack, and with it a TLB flush on every core the
// process runs on): about 8 us per worker per commit. A thread on a stack its
// creator supplies ends without it, so each new worker takes the stack of
// one that was joined. Each stack is the size glibc would give the thread,
// with a guard page below it, as glibc's own have.
class WorkerStacks {
 public:
  WorkerStacks() {
    pthread_attr_t defaults;
    size_t size = 0;
    if (pthread_getattr_default_np(&defaults) == 0) {
      (void)pthread_attr_getstacksize(&defaults, &size);
      pthread_attr_destroy(&defaults);
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = std::max<size_t>(size, size_t{8} << 20);
    size_ = (size + page - 1) / page * page;
    guard_ = page;
  }
  ~WorkerStacks() {
    for (void* stack : free_) ::munmap(static_cast<char*>(stack) - guard_, guard_ + size_);
  }
  WorkerStacks(const WorkerStacks&) = delete;
  WorkerStacks& operator=(const WorkerStacks&) = delete;

  size_t size() const { return size_; }

  // A stack of `size()` bytes (its lowest address), or nullptr with errno set.
  void* take() {
    if (!free_.empty()) {
      void* stack = free_.back();
      free_.pop_back();
      return stack;
    }
    void* mapped =
        ::mmap(nullptr, guard_ + size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    if (::mprotect(mapped, guard_, PROT_NONE) != 0) {
      const int error = errno;
      ::munmap(mapped, guard_ + size_);
      errno = error;
      return nullptr;
    }
    return static_cast<char*>(mapped) + guard_;
  }
  // Only once the thread on it was joined.
  void give_back(void* stack) {
    if (stack != nullptr) free_.push_back(stack);
  }

 private:
  size_t size_ = 0;
  size_t guard_ = 0;
  std::vector<void*> free_;
};

struct WorkerHandle {
  std::string name;
  pthread_t thread{};
  bool joinable = false;
  void* stack = nullptr;
  // Written by the thread just before it ends, read after the join.
  std::shared_ptr<std::optional<Result<void>>> result;
};

void* run_worker(void* body) {
  std::unique_ptr<std::move_only_function<void()>> owned(static_cast<std::move_only_function<void()>*>(body));
  (*owned)();
  return nullptr;
}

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

  // The writer's shutdown, wherever the writer goes (dropped, or assigned
  // over): its workers are raw threads on stacks `stacks` owns, so every one
  // must be joined before the members go.
  ~Inner();
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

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
  // Declared before the workers: the stacks outlive every handle.
  WorkerStacks stacks;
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
  WorkerHandle handle{"thrd-lumidex-index" + std::to_string(worker_id),
                      {},
                      false,
                      nullptr,
                      std::make_shared<std::optional<Result<void>>>()};
  auto body = std::make_unique<std::move_only_function<void()>>(
      [name = handle.name, result = handle.result, bomb, receiver = *std::move(receiver), updater = segment_updater,
       cursor = delete_queue.cursor(), index = index, budget = memory_arena_in_bytes_per_thread]() mutable {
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
  auto failed = [&](int error) -> Result<void> {
    stacks.give_back(handle.stack);
    bomb->defuse();
    return std::unexpected(IoError{IoErrorKind::Other, std::generic_category().message(error), error});
  };
  // Room for the handle before the thread exists: a thread must never be left
  // running without a handle to join it by.
  workers.reserve(workers.size() + 1);
  handle.stack = stacks.take();
  if (handle.stack == nullptr) return failed(errno);
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return failed(error);
  int error = pthread_attr_setstack(&attributes, handle.stack, stacks.size());
  if (error == 0) error = pthread_create(&handle.thread, &attributes, run_worker, body.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return failed(error);
  (void)body.release();  // the thread owns it now
  handle.joinable = true;
  ++worker_id;
  workers.push_back(std::move(handle));
  return {};
}

void IndexWriter::Inner::join_all(std::vector<WorkerHandle>& handles, std::optional<LumidexError>& first_error) {
  for (WorkerHandle& handle : handles) {
    if (handle.joinable) {
      pthread_join(handle.thread, nullptr);
      handle.joinable = false;
      stacks.give_back(std::exchange(handle.stack, nullptr));
    }
    if (!first_error && handle.result->has_value() && !handle.result->value()) {
      first_error = handle.result->value().error();
    }
  }
}

IndexWriter::Inner::~Inner() {
  segment_updater.kill();
  AddBatchSender closed;
  {
    std::unique_lock lock(channel_lock);
    std::swap(closed, operation_sender);
  }
  closed.reset();
  std::optional<LumidexError> ignored;
  join_all(workers, ignored);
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

IndexWriter::~IndexWriter() = default;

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
