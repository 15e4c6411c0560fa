// The start-up steps that need no window: the search manager's creation and
// the setup hook that runs once the window exists.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/search_manager_holder.h"
#include "app/shell_api.h"

namespace quarvix {

inline constexpr std::string_view PRODUCT_NAME = "Quarvix";
inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view IDENTIFIER = "com.zantro.quarvix";

// Seventeen characters; no page listens for it.
inline constexpr std::string_view GREETING = "Quarvix is ready!";
inline constexpr std::string_view EVENT_GREETING = "search_finish";

using SearchManagerFactory = std::function<lumidex::Result<std::unique_ptr<SearchManager>>()>;

// Creates the search manager, or stops the program with "Failed to
// initialize: " and the error's diagnostic form.
std::unique_ptr<SearchManager> initialize_search_manager(const SearchManagerFactory& factory);

// The setup hook: registers and at once removes the "event-name" listener,
// then greets all windows with "search_finish". A failed emission is fatal.
std::expected<void, std::string> setup(AppHandle& app);

// "got event-name with payload " + Some("<text>") or None.
std::string event_name_line(const Event& event);

}  // namespace quarvix
