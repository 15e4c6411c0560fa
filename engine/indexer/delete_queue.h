// DeleteQueue and DeleteCursor: the writer's queue of delete-by-term
// operations and a reading position in it.
//
// This engine never queues a delete, so a cursor always sits at the end of an
// empty queue. The interface is kept so that the commit and the workers bring
// deletes up to date where a delete would apply.
#pragma once

#include <optional>

#include "engine/core/segment_meta.h"
#include "engine/schema/term.h"

namespace lumidex {

struct DeleteOperation {
  Opstamp opstamp = 0;
  Term term;
};

class DeleteCursor {
 public:
  // Moves past every operation whose opstamp is below `target`; returns
  // whether operations remain.
  bool skip_to(Opstamp /*target*/) { return false; }
  // The next pending operation: none.
  std::optional<DeleteOperation> get() const { return std::nullopt; }
};

class DeleteQueue {
 public:
  // A cursor at the current end of the queue.
  DeleteCursor cursor() const { return DeleteCursor(); }
};

}  // namespace lumidex
