// State that the shell keeps for the application, one value per type, and
// hands to every command. Filled before the event loop starts and only read
// afterwards, so lookups need no lock.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "engine/common/assert.h"

namespace quarvix {

class ManagedState {
 public:
  // Keeps `value` for the rest of the process. A second value of the same
  // type is a programming error and stops the program.
  template <typename T>
  void manage(std::unique_ptr<T> value) {
    const auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) {
      lumidex::panic(std::string("state for type '") + typeid(T).name() + "' is already being managed");
    }
    it->second = std::shared_ptr<void>(std::move(value));
  }

  // The value of type T, or null when none is managed.
  template <typename T>
  T* try_get() const {
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  // shared_ptr<void> only for its type-erased deleter; nothing else owns these.
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quarvix
