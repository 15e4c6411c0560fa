/*
 * Renders the directory-layer errors as text by visiting the variant each one holds. The display
 * methods build sentences for messages, while the debug methods build constructor-like text such
 * as FileDoesNotExist("a.idx"), which LumidexError then embeds in its own display and debug texts.
 * Path quoting and the two-field IoError record are shared by the helpers at the top. Nothing is
 * cached or changed, so the text is rebuilt on every call.
 */
#include "engine/common/directory_error.h"

#include <fmt/core.h>

#include "engine/common/diagnostic.h"
#include "engine/common/overloaded.h"

namespace lumidex {
namespace {

// Gives the path in quoted debug form, so callers must not add double quotes of their own.
std::string path_debug(const std::filesystem::path& path) { return debug_str(path.native()); }

// `IoError { io_error: .., filepath: ".." }`
std::string io_error_record(const IoError& error, const std::filesystem::path& filepath) {
  // Both values are already rendered when they reach raw_field: the error by its own debug(), the
  // path by path_debug.
  return DebugRecord("IoError")
      .raw_field("io_error", error.debug())
      .raw_field("filepath", path_debug(filepath))
      .finish();
}

}  // namespace

std::string OpenDirectoryError::display() const {
  return std::visit(
      Overloaded{
          [](const DoesNotExist& e) { return fmt::format("Directory does not exist: '{}'.", e.path.native()); },
          [](const NotADirectory& e) {
            // The raw native path goes between the single quotes here, with no escaping.
            return fmt::format("Path exists but is not a directory: '{}'.", e.path.native());
          },
          [](const FailedToCreateTempDir& e) {
            return fmt::format("Failed to create a temporary directory: '{}'.", e.io_error.display());
          },
          [](const IoErrorVariant& e) {
            // This text uses the debug form of both parts, so the path shows double quotes inside
            // the single ones, as in '"/x"'.
            return fmt::format("IoError '{}' while create directory in: '{}'.", e.io_error.debug(),
                               path_debug(e.directory_path));
          },
      },
      v_);
}

std::string OpenDirectoryError::debug() const {
  return std::visit(
      Overloaded{
          [](const DoesNotExist& e) { return debug_variant("DoesNotExist", path_debug(e.path)); },
          [](const NotADirectory& e) { return debug_variant("NotADirectory", path_debug(e.path)); },
          [](const FailedToCreateTempDir& e) { return debug_variant("FailedToCreateTempDir", e.io_error.debug()); },
          [](const IoErrorVariant& e) {
            // The record is named IoError, not IoErrorVariant, and its second field is
            // directory_path. That is why io_error_record, which writes filepath, does not serve
            // here.
            return DebugRecord("IoError")
                .raw_field("io_error", e.io_error.debug())
                .raw_field("directory_path", path_debug(e.directory_path))
                .finish();
          },
      },
      v_);
}

std::string OpenReadError::display() const {
  return std::visit(
      Overloaded{
          [](const FileDoesNotExist& e) { return "Files does not exists: " + path_debug(e.path); },
          [](const IoErrorVariant& e) {
            // io_error is dereferenced with no null check, so every IoErrorVariant must hold a
            // pointer to an error.
            return fmt::format("IoError: '{}' happened while opening the following file for Read: {}.",
                               e.io_error->debug(), e.filepath.native());
          },
          [](const IncompatibleIndex& e) { return "Index version unsupported: " + e.incompatibility.debug(); },
      },
      v_);
}

std::string OpenReadError::debug() const {
  return std::visit(
      Overloaded{
          [](const FileDoesNotExist& e) { return debug_variant("FileDoesNotExist", path_debug(e.path)); },
          [](const IoErrorVariant& e) { return io_error_record(*e.io_error, e.filepath); },
          [](const IncompatibleIndex& e) { return debug_variant("IncompatibleIndex", e.incompatibility.debug()); },
      },
      v_);
}

std::string OpenWriteError::display() const {
  return std::visit(
      Overloaded{
          [](const FileAlreadyExists& e) { return fmt::format("File already exists: '{}'", e.path.native()); },
          [](const IoErrorVariant& e) {
            return fmt::format("IoError '{}' while opening file for write: '{}'.", e.io_error->debug(),
                               e.filepath.native());
          },
      },
      v_);
}

std::string OpenWriteError::debug() const {
  return std::visit(
      Overloaded{
          [](const FileAlreadyExists& e) { return debug_variant("FileAlreadyExists", path_debug(e.path)); },
          [](const IoErrorVariant& e) { return io_error_record(*e.io_error, e.filepath); },
      },
      v_);
}

std::string DeleteError::debug() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& e) { return debug_variant("FileDoesNotExist", path_debug(e.path)); },
                        [](const IoErrorVariant& e) { return io_error_record(*e.io_error, e.filepath); },
                    },
                    v_);
}

std::string LockError::debug() const {
  // std::visit needs the same return type from every lambda. The LockBusy one spells out
  // std::string because its bare literal would otherwise be deduced as const char*.
  return std::visit(Overloaded{
                        [](const LockBusy&) -> std::string { return "LockBusy"; },
                        [](const IoErrorVariant& e) { return debug_variant("IoError", e.io_error->debug()); },
                    },
                    v_);
}

}  // namespace lumidex
