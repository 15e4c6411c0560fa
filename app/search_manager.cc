/*
 * Takes and checks the search manager's lock, drops the manager on close, and creates it through
 * intialize.
 */
#include "app/search_manager.h"

#include "app/searchmanager/searchmanager.h"
#include "engine/common/assert.h"

namespace quarvix {

SearchManagerHolder::Guard::Guard(SearchManagerHolder& holder)
    : holder_(holder), lock_(holder.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
  // Read only after lock_ is taken in the initialiser list, because the mutex guards poisoned_ as
  // well.
  LUMIDEX_ASSERT(!holder_.poisoned_, "the search manager lock is poisoned: an earlier holder failed while holding it");
  LUMIDEX_ASSERT(holder_.manager_ != nullptr, "locked a SearchManagerHolder that holds no search manager");
}

void SearchManagerHolder::close() {
  std::lock_guard lock(mutex_);
  manager_.reset();
}

lumidex::Result<std::unique_ptr<SearchManager>> create_search_manager() { return intialize(); }

}  // namespace quarvix
