// Test support: an in-memory `.term`/`.idx`/`.pos` trio written through the
// real serializer chain, with a term dictionary stand-in that records what it
// receives (and refuses keys out of order, as the real one does).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/composite_file.h"
#include "engine/common/writer.h"
#include "engine/postings/inverted_index_reader.h"
#include "engine/postings/inverted_index_serializer.h"

namespace lumidex::testing_support {

// Held by shared pointer from both the segment and the sink, so the entries can still be read
// after the serializer that owns the sink is gone.
struct RecordedTerms {
  std::vector<std::pair<std::vector<uint8_t>, TermInfo>> terms;
  int finished = 0;
};

class RecordingSink final : public TermDictionarySink {
 public:
  explicit RecordingSink(std::shared_ptr<RecordedTerms> out) : out_(std::move(out)) {}
  Result<void> insert_key(std::span<const uint8_t> key) override {
    std::vector<uint8_t> k(key.begin(), key.end());
    // The comparison is strict, so a repeated key is refused as well. Keys compare byte by byte as
    // unsigned values, and a prefix sorts before the longer key.
    if (!out_->terms.empty() && !(out_->terms.back().first < k)) {
      return std::unexpected(LumidexError::invalid_argument("term out of order"));
    }
    // The empty TermInfo holds the place until insert_value fills it in.
    out_->terms.emplace_back(std::move(k), TermInfo{});
    return {};
  }
  Result<void> insert_value(const TermInfo& info) override {
    // Writes to the newest entry, so a successful insert_key has to come first; with no entries,
    // back() would be undefined.
    out_->terms.back().second = info;
    return {};
  }
  Result<void> finish() override {
    ++out_->finished;
    return {};
  }

 private:
  std::shared_ptr<RecordedTerms> out_;
};

struct MemorySegment {
  std::shared_ptr<std::vector<uint8_t>> terms = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> postings = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<std::vector<uint8_t>> positions = std::make_shared<std::vector<uint8_t>>();
  std::shared_ptr<RecordedTerms> recorded = std::make_shared<RecordedTerms>();

  InvertedIndexSerializer serializer() {
    // The lambda captures this copy instead of the segment, so the segment may be moved or
    // returned while the serializer lives on.
    auto recorded_terms = recorded;
    return InvertedIndexSerializer(std::make_unique<VecWriter>(terms), std::make_unique<VecWriter>(postings),
                                   std::make_unique<VecWriter>(positions), [recorded_terms](Write&) {
                                     // The writer handed in is ignored: the terms go to the shared
                                     // record, not into the term file.
                                     return std::make_unique<RecordingSink>(recorded_terms);
                                   });
  }

  // A file that does not open and a field without a section both give an empty slice, so callers
  // cannot tell these cases apart.
  static FileSlice section(const std::vector<uint8_t>& file, Field field) {
    auto composite = CompositeFile::open(FileSlice(OwnedBytes(file)));
    if (!composite) return FileSlice();
    return composite->open_read(field).value_or(FileSlice());
  }
  std::vector<uint8_t> section_bytes(const std::vector<uint8_t>& file, Field field) const {
    auto bytes = section(file, field).read_bytes();
    auto slice = bytes->as_slice();
    return {slice.begin(), slice.end()};
  }
  Result<InvertedIndexReader> reader(Field field, IndexRecordOption option) const {
    return InvertedIndexReader::open(section(*postings, field), section(*positions, field), option);
  }
};

// A view without a copy: the characters must outlive the span, as string literals do.
inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace lumidex::testing_support
