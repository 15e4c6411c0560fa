/*
 * Passes bytes down a chain of owned writers, each adding one concern such as counting or
 * buffering. Terminating flushes a layer before closing the one beneath it, so buffered bytes
 * arrive first.
 */
#include "engine/common/writer.h"

#include "engine/common/assert.h"
#include "engine/common/try.h"

namespace lumidex {

IoResult<void> TerminatingWrite::terminate() {
  LUMIDEX_TRY_VOID(flush());
  return terminate_ref();
}

IoResult<void> VecWriter::write_all(std::span<const uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> VecWriter::terminate_ref() {
  terminated_ = true;
  return {};
}

IoResult<void> CountingWriter::write_all(std::span<const uint8_t> bytes) {
  LUMIDEX_TRY_VOID(inner_->write_all(bytes));
  // Counted only after the inner write succeeds, so a failed write does not move the offset.
  written_ += bytes.size();
  return {};
}

IoResult<WritePtr> CountingWriter::finish() {
  LUMIDEX_TRY_VOID(inner_->flush());
  return std::move(inner_);
}

BufferedWriter::BufferedWriter(WritePtr inner, size_t capacity) : inner_(std::move(inner)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

IoResult<void> BufferedWriter::write_all(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    LUMIDEX_TRY_VOID(flush_buffer());
  }
  // Any earlier bytes were flushed above, because a write this large overflows a non-empty buffer.
  // Going straight to `inner_` therefore keeps the order.
  if (bytes.size() >= capacity_) return inner_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> BufferedWriter::flush_buffer() {
  if (buffer_.empty()) return {};
  auto result = inner_->write_all(buffer_);
  // Cleared even on failure, so a later flush does not send the same bytes again.
  buffer_.clear();
  return result;
}

WritePtr BufferedWriter::into_inner() {
  LUMIDEX_ASSERT(buffer_.empty(), "buffer should be empty");
  return std::move(inner_);
}

IoResult<void> BufferedWriter::flush() {
  LUMIDEX_TRY_VOID(flush_buffer());
  return inner_->flush();
}

}  // namespace lumidex
