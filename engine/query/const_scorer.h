// ConstScorer: a document set whose every document has the same score.
#pragma once

#include <span>

#include "engine/query/doc_set.h"

namespace lumidex {

// Holds the wrapped set by value and keeps no position of its own, so the scorer starts wherever
// the given set stands.
template <typename TDocSet>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(TDocSet doc_set, Score score) : doc_set_(std::move(doc_set)), score_(score) {}

  DocId doc() const override { return doc_set_.doc(); }
  DocId advance() override { return doc_set_.advance(); }
  DocId seek(DocId target) override { return doc_set_.seek(target); }
  // Forwarded so that a fill_buffer overridden by TDocSet is used instead of the base class loop
  // over advance().
  size_t fill_buffer(std::span<DocId> buffer) override { return doc_set_.fill_buffer(buffer); }
  uint32_t size_hint() const override { return doc_set_.size_hint(); }
  Score score() override { return score_; }

 private:
  TDocSet doc_set_;
  Score score_;
};

}  // namespace lumidex
