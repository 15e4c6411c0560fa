// IndexWriterStatus and IndexWriterBomb: whether the writer is alive, and the
// receiving end its workers take batches from.
//
// Each worker holds a bomb. A bomb dropped without being defused (a worker
// that failed or threw) kills the writer: the alive flag goes false and the
// receiver slot is emptied, so no new worker can start and `add_document`
// fails until the next commit reports the worker's error.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "engine/indexer/add_operation.h"
#include "engine/indexer/operation_channel.h"

namespace lumidex {

// The channel carries small batches; `add_document` sends batches of one.
using AddBatch = std::vector<AddOperation>;
using AddBatchSender = ChannelSender<AddBatch>;
using AddBatchReceiver = ChannelReceiver<AddBatch>;

class IndexWriterBomb;

class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(AddBatchReceiver receiver) : inner_(std::make_shared<Inner>(std::move(receiver))) {}

  bool is_alive() const { return inner_->alive.load(); }
  // A clone of the receiving end, or nothing once the writer was killed.
  std::optional<AddBatchReceiver> operation_receiver() const {
    std::shared_lock lock(inner_->lock);
    return inner_->receiver;
  }
  IndexWriterBomb create_bomb() const;
  void kill() const { inner_->kill(); }

 private:
  friend class IndexWriterBomb;
  struct Inner {
    explicit Inner(AddBatchReceiver receiver_) : receiver(std::move(receiver_)) {}
    void kill() {
      alive.store(false);
      std::optional<AddBatchReceiver> dropped;
      std::unique_lock lock(this->lock);
      dropped.swap(receiver);
    }
    std::atomic<bool> alive{true};  // read without `lock`
    std::shared_mutex lock;         // guards `receiver`
    std::optional<AddBatchReceiver> receiver;
  };
  std::shared_ptr<Inner> inner_;
};

class IndexWriterBomb {
 public:
  IndexWriterBomb(IndexWriterBomb&& other) noexcept : inner_(std::move(other.inner_)) {}
  IndexWriterBomb(const IndexWriterBomb&) = delete;
  IndexWriterBomb& operator=(const IndexWriterBomb&) = delete;
  ~IndexWriterBomb() {
    if (inner_) inner_->kill();
  }
  void defuse() { inner_.reset(); }

 private:
  friend class IndexWriterStatus;
  explicit IndexWriterBomb(std::shared_ptr<IndexWriterStatus::Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<IndexWriterStatus::Inner> inner_;
};

inline IndexWriterBomb IndexWriterStatus::create_bomb() const { return IndexWriterBomb(inner_); }

}  // namespace lumidex
