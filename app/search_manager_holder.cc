/*
 * Implements the locked access to the search manager and its closing.
 */
#include "app/search_manager_holder.h"

#include "engine/common/assert.h"

namespace quarvix {

SearchManagerHolder::Guard::Guard(SearchManagerHolder& holder)
    : holder_(holder), lock_(holder.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
  LUMIDEX_ASSERT(!holder_.poisoned_, "the search manager lock is poisoned: an earlier holder failed while holding it");
}

SearchManager* SearchManagerHolder::Guard::get() const {
  // The guard still holds the lock here, so close() cannot drop the manager between this check and
  // the call that follows.
  LUMIDEX_ASSERT(holder_.manager_ != nullptr, "used the search manager of a closed SearchManagerHolder");
  return holder_.manager_.get();
}

void SearchManagerHolder::close() {
  std::lock_guard lock(mutex_);
  manager_.reset();
}

}  // namespace quarvix
