/*
 * Turns errno values into IoError and renders errors as text. from_errno picks the kind and the
 * system's message; display and debug then choose their form by os_code, where 0 means the error
 * did not come from the operating system.
 */
#include "engine/common/io_error.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

#include "engine/common/diagnostic.h"

namespace lumidex {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  // Reached just for a value outside the enum. With no default in the switch, compilers can warn
  // when a new kind lacks a case.
  return "Other";
}

namespace {
// On Linux EAGAIN equals EWOULDBLOCK and EOPNOTSUPP equals ENOTSUP, so they are covered here, and
// adding them as cases would not compile.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EWOULDBLOCK: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case ENOTSUP: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
  }
}
}  // namespace

// The message is copied into a string at once, because strerror may reuse its buffer on a later
// call.
IoError IoError::from_errno(int code) { return IoError{kind_of_errno(code), std::strerror(code), code}; }

std::string IoError::display() const {
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

std::string IoError::debug() const {
  if (os_code != 0) {
    return DebugRecord("Os")
        .field("code", os_code)
        .raw_field("kind", io_error_kind_name(kind))
        .field("message", message)
        .finish();
  }
  return DebugRecord("Custom").raw_field("kind", io_error_kind_name(kind)).field("error", message).finish();
}

}  // namespace lumidex
