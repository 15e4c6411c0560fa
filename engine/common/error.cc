/*
 * Turns a LumidexError into text by switching on its kind and reading the payload that belongs to
 * that kind. Display text is a fixed sentence around the payload, and debug text is the kind's
 * name with the payload in parentheses. Both mostly embed the debug form of the lower-layer error.
 * Kind and payload must agree, since std::get throws std::bad_variant_access when a case asks for
 * the wrong alternative.
 */
#include "engine/common/error.h"

#include <fmt/core.h>

#include "engine/common/diagnostic.h"

namespace lumidex {

// The closing full stop is always added: "oops" with no file gives "Data corruption: oops.", and a
// comment that already ends in a full stop ends up with two.
std::string DataCorruption::debug() const {
  std::string out = "Data corruption";
  if (filepath) out += " (in file `" + debug_str(filepath->native()) + "`)";
  out += ": ";
  out += comment;
  out += ".";
  return out;
}

std::string_view kind_name(LumidexError::Kind kind) {
  using K = LumidexError::Kind;
  // There is no default case, so compilers that check enum switches can warn when a new kind has
  // no name.
  switch (kind) {
    case K::OpenDirectoryError: return "OpenDirectoryError";
    case K::OpenReadError: return "OpenReadError";
    case K::OpenWriteError: return "OpenWriteError";
    case K::IndexAlreadyExists: return "IndexAlreadyExists";
    case K::LockFailure: return "LockFailure";
    case K::IoError: return "IoError";
    case K::DataCorruption: return "DataCorruption";
    case K::Poisoned: return "Poisoned";
    case K::FieldNotFound: return "FieldNotFound";
    case K::InvalidArgument: return "InvalidArgument";
    case K::ErrorInThread: return "ErrorInThread";
    case K::IndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case K::SchemaError: return "SchemaError";
    case K::SystemError: return "SystemError";
    case K::IncompatibleIndex: return "IncompatibleIndex";
    case K::InternalError: return "InternalError";
  }
  // Reached only for a value that is not one of the enumerators.
  return "InternalError";
}

std::string LumidexError::display() const {
  using K = Kind;
  switch (kind_) {
    case K::OpenDirectoryError:
      return fmt::format("Failed to open the directory: '{}'", open_directory_error().debug());
    case K::OpenReadError: return fmt::format("Failed to open file for read: '{}'", open_read_error().debug());
    case K::OpenWriteError: return fmt::format("Failed to open file for write: '{}'", open_write_error().debug());
    case K::IndexAlreadyExists: return "Index already exists";
    case K::LockFailure:
      // The text is optional and printed in debug form, so an absent one reads None and "held"
      // reads Some("held").
      return fmt::format("Failed to acquire Lockfile: {}. {}", lock_failure().error.debug(),
                         debug_form(lock_failure().text));
    // Uses the I/O error's display text, whereas the directory-layer errors above are embedded in
    // debug form.
    case K::IoError: return fmt::format("An IO error occurred: '{}'", io_error().display());
    case K::DataCorruption: return fmt::format("Data corrupted: '{}'", data_corruption().debug());
    case K::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case K::FieldNotFound: return fmt::format("The field does not exist: '{}'", text());
    case K::InvalidArgument: return fmt::format("An invalid argument was passed: '{}'", text());
    case K::ErrorInThread: return fmt::format("An error occurred in a thread: '{}'", text());
    case K::IndexBuilderMissingArgument:
      return fmt::format("Missing required index builder argument when open/create index: '{}'", text());
    case K::SchemaError: return fmt::format("Schema error: '{}'", text());
    case K::SystemError: return fmt::format("System error.'{}'", text());
    // Passed through with no prefix, so display() returns just the payload's debug text.
    case K::IncompatibleIndex: return incompatibility().debug();
    case K::InternalError: return fmt::format("Internal error: '{}'", text());
  }
  return {};
}

std::string LumidexError::debug() const {
  using K = Kind;
  std::string_view name = kind_name(kind_);
  switch (kind_) {
    case K::OpenDirectoryError: return debug_variant(name, open_directory_error().debug());
    case K::OpenReadError: return debug_variant(name, open_read_error().debug());
    case K::OpenWriteError: return debug_variant(name, open_write_error().debug());
    case K::IndexAlreadyExists:
    case K::Poisoned: return std::string(name);
    case K::LockFailure:
      // The only kind with two arguments; they are joined by hand, giving for example
      // LockFailure(LockBusy, None).
      return debug_variant(name, lock_failure().error.debug() + ", " + debug_form(lock_failure().text));
    case K::IoError: return debug_variant(name, io_error().debug());
    case K::DataCorruption: return debug_variant(name, data_corruption().debug());
    case K::IncompatibleIndex: return debug_variant(name, incompatibility().debug());
    // The remaining kinds all hold a string, which is quoted and escaped here. A new kind with
    // another payload needs its own case, or text() throws.
    default: return debug_variant(name, debug_str(text()));
  }
}

}  // namespace lumidex
