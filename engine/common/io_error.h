// I/O errors of encoders, decoders and files: a kind and a message.
//
// Decoders of stored bytes report bad input as an IoError of kind InvalidData
// or UnexpectedEof; the engine error (LumidexError) wraps it unchanged.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumidex {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_code = 0;  // errno when the error came from the operating system

  static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
  static IoError unexpected_eof(std::string message) { return {IoErrorKind::UnexpectedEof, std::move(message)}; }
  // "failed to fill whole buffer": a fixed-width read ran past the end.
  static IoError fill_buffer() { return unexpected_eof("failed to fill whole buffer"); }
  // From an errno value; the message is the system's text for it.
  static IoError from_errno(int code);

  // The message alone ("No such file or directory (os error 2)" for OS errors).
  std::string display() const;
  // `Custom { kind: InvalidData, error: "..." }`, or for OS errors
  // `Os { code: 2, kind: NotFound, message: "No such file or directory" }`.
  std::string debug() const;

  bool operator==(const IoError&) const = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

}  // namespace lumidex
