// The script injected at document start into the program's own page: it
// gives the page `window.__QUARVIX__` with invoke, listen and emit, and the
// entry point through which the shell delivers events.
#pragma once

#include <string>
#include <string_view>

namespace quarvix::shell {

// The message handler the page posts to.
inline constexpr const char* BRIDGE_HANDLER = "quarvix";

// The bridge with `token` baked in: every message must carry it, so a frame
// that did not get the script cannot speak for the page.
std::string bridge_script(std::string_view token);

}  // namespace quarvix::shell
