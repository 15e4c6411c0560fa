// The write side of segment files.
//
// `Write` accepts bytes; `TerminatingWrite` must also be closed explicitly with
// `terminate()` (flush, then finish the underlying file: append the footer,
// sync to disk). A segment file is complete only after terminate; a writer
// dropped without it leaves the file unfinished.
//
// Stack of one segment file, outermost first: CountingWriter (offsets), the
// 8192-byte BufferedWriter, FooterProxy, the directory's file writer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/common/io_error.h"

namespace lumidex {

class Write {
 public:
  virtual ~Write() = default;
  virtual IoResult<void> write_all(std::span<const uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;

  IoResult<void> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
};

class TerminatingWrite : public Write {
 public:
  // Flushes, then finishes the underlying file.
  IoResult<void> terminate();

 protected:
  virtual IoResult<void> terminate_ref() = 0;
};

using WritePtr = std::unique_ptr<TerminatingWrite>;

// An in-memory file: bytes go into a shared buffer that the test or caller
// keeps a reference to; terminate marks it finished.
class VecWriter final : public TerminatingWrite {
 public:
  explicit VecWriter(std::shared_ptr<std::vector<uint8_t>> out) : out_(std::move(out)) {}
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override { return {}; }
  bool terminated() const { return terminated_; }

 protected:
  IoResult<void> terminate_ref() override;

 private:
  std::shared_ptr<std::vector<uint8_t>> out_;
  bool terminated_ = false;
};

// Counts the bytes written through it; format writers ask it for offsets.
class CountingWriter final : public TerminatingWrite {
 public:
  explicit CountingWriter(WritePtr inner) : inner_(std::move(inner)) {}
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override { return inner_->flush(); }
  uint64_t written_bytes() const { return written_; }
  // Gives the wrapped writer back (flushed).
  IoResult<WritePtr> finish();

 protected:
  IoResult<void> terminate_ref() override { return inner_->terminate(); }

 private:
  WritePtr inner_;
  uint64_t written_ = 0;
};

// Collects writes into a buffer of `capacity` bytes before passing them on.
class BufferedWriter final : public TerminatingWrite {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 8192;
  explicit BufferedWriter(WritePtr inner, size_t capacity = DEFAULT_CAPACITY);
  using Write::write_all;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  // Gives the wrapped writer back. REQUIRES: nothing is buffered
  // ("buffer should be empty" otherwise).
  WritePtr into_inner();

 protected:
  IoResult<void> terminate_ref() override { return inner_->terminate(); }

 private:
  IoResult<void> flush_buffer();
  WritePtr inner_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
};

}  // namespace lumidex
