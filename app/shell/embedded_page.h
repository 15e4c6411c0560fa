// The page files, embedded into the program at build time from the page
// folder (see cmake/EmbedPage.cmake).
#pragma once

#include <span>

#include "app/page_files.h"

namespace quarvix::shell {

std::span<const PageFile> embedded_page_files();

}  // namespace quarvix::shell
