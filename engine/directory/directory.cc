/*
 * Supplies the default `open_read`, which wraps the handle from `get_file_handle` in a slice and
 * passes on its error.
 */
#include "engine/directory/directory.h"

namespace lumidex {

OpenReadResult<FileSlice> Directory::open_read(const std::filesystem::path& path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(std::move(handle).error());
  return FileSlice(*std::move(handle));
}

}  // namespace lumidex
