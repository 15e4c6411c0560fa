// AliveBitSet: which documents of a segment are not deleted.
//
// The deletes file ("<segment id>.<opstamp>.del", footer removed) is one bit
// per document, document d at bit d % 8 of byte d / 8, set when the document
// is alive; exactly ceil(max_doc / 8) bytes, bits at or past max_doc clear.
// Read in place from the file's bytes.
#pragma once

#include <cstdint>

#include "engine/common/doc_id.h"
#include "engine/common/error.h"
#include "engine/common/owned_bytes.h"

namespace lumidex {

class AliveBitSet {
 public:
  // Checks the length and the padding bits against `max_doc`.
  static Result<AliveBitSet> open(OwnedBytes bytes, uint32_t max_doc);
  // The image of `alive` (one flag per document).
  static std::vector<uint8_t> serialize(const std::vector<bool>& alive);

  // REQUIRES: doc < max_doc.
  bool is_alive(DocId doc) const { return (bytes_[doc / 8] >> (doc % 8)) & 1; }
  bool is_deleted(DocId doc) const { return !is_alive(doc); }
  uint32_t num_alive_docs() const { return num_alive_; }
  uint32_t max_doc() const { return max_doc_; }

 private:
  AliveBitSet(OwnedBytes bytes, uint32_t max_doc, uint32_t num_alive)
      : bytes_(std::move(bytes)), max_doc_(max_doc), num_alive_(num_alive) {}

  OwnedBytes bytes_;
  uint32_t max_doc_;
  uint32_t num_alive_;
};

}  // namespace lumidex
