// DocSet: documents of one segment read in increasing order; Scorer: a
// DocSet that also scores its current document.
//
// A set is always positioned: on its first document once built, and on
// TERMINATED once exhausted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/common/doc_id.h"
#include "engine/query/score.h"

namespace lumidex {

class DocSet {
 public:
  virtual ~DocSet() = default;

  // The current document, or TERMINATED.
  virtual DocId doc() const = 0;
  // On to the next document; returns it.
  virtual DocId advance() = 0;
  // The first document at or after `target`. REQUIRES: target >= doc().
  virtual DocId seek(DocId target) {
    DocId doc = this->doc();
    while (doc < target) doc = advance();
    return doc;
  }
  // Writes the current document and the ones after it into `buffer` until it
  // is full or the set is exhausted; returns how many were written.
  virtual size_t fill_buffer(std::span<DocId> buffer) {
    size_t n = 0;
    for (DocId doc = this->doc(); doc != TERMINATED && n < buffer.size(); doc = advance()) buffer[n++] = doc;
    return n;
  }
  // An estimate of the number of documents.
  virtual uint32_t size_hint() const = 0;
};

class Scorer : public DocSet {
 public:
  virtual Score score() = 0;
};

}  // namespace lumidex
