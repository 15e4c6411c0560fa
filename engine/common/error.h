// LumidexError: the engine's one error enumeration. Every fallible engine
// operation returns `Result<T>` = std::expected<T, LumidexError>.
//
// The sixteen variants, in this order, with their display texts:
//   0 OpenDirectoryError          "Failed to open the directory: '<debug>'"
//   1 OpenReadError               "Failed to open file for read: '<debug>'"
//   2 OpenWriteError              "Failed to open file for write: '<debug>'"
//   3 IndexAlreadyExists          "Index already exists"
//   4 LockFailure                 "Failed to acquire Lockfile: <debug>. <text debug>"
//   5 IoError                     "An IO error occurred: '<error>'"
//   6 DataCorruption              "Data corrupted: '<debug>'"
//   7 Poisoned                    "A thread holding the locked panicked and poisoned the lock"
//   8 FieldNotFound               "The field does not exist: '<text>'"
//   9 InvalidArgument             "An invalid argument was passed: '<text>'"
//  10 ErrorInThread               "An error occurred in a thread: '<text>'"
//  11 IndexBuilderMissingArgument "Missing required index builder argument when open/create index: '<text>'"
//  12 SchemaError                 "Schema error: '<text>'"
//  13 SystemError                 "System error.'<text>'"
//  14 IncompatibleIndex           "<incompatibility debug>"
//  15 InternalError               "Internal error: '<text>'"
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/common/directory_error.h"
#include "engine/common/io_error.h"
#include "engine/common/version.h"

namespace lumidex {

// Stored bytes that do not decode: an optional file and what was wrong.
struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  static DataCorruption comment_only(std::string comment) { return {std::nullopt, std::move(comment)}; }

  // "Data corruption (in file `"meta.json"`): <comment>."
  std::string debug() const;
};

struct LockFailure {
  LockError error;
  std::optional<std::string> text;
};

class LumidexError {
 public:
  enum class Kind : uint8_t {
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
  };

  // Conversions from the errors of the layers below.
  LumidexError(OpenDirectoryError e) : kind_(Kind::OpenDirectoryError), payload_(std::move(e)) {}             // NOLINT
  LumidexError(OpenReadError e) : kind_(Kind::OpenReadError), payload_(std::move(e)) {}                       // NOLINT
  LumidexError(OpenWriteError e) : kind_(Kind::OpenWriteError), payload_(std::move(e)) {}                     // NOLINT
  LumidexError(LockError e) : kind_(Kind::LockFailure), payload_(LockFailure{std::move(e), std::nullopt}) {}  // NOLINT
  LumidexError(IoError e) : kind_(Kind::IoError), payload_(std::make_shared<const IoError>(std::move(e))) {}  // NOLINT
  LumidexError(DataCorruption e) : kind_(Kind::DataCorruption), payload_(std::move(e)) {}                     // NOLINT
  LumidexError(Incompatibility e) : kind_(Kind::IncompatibleIndex), payload_(std::move(e)) {}                 // NOLINT

  static LumidexError index_already_exists() { return LumidexError(Kind::IndexAlreadyExists, std::monostate{}); }
  static LumidexError lock_failure(LockError error, std::optional<std::string> text) {
    return LumidexError(Kind::LockFailure, LockFailure{std::move(error), std::move(text)});
  }
  static LumidexError poisoned() { return LumidexError(Kind::Poisoned, std::monostate{}); }
  static LumidexError field_not_found(std::string text) { return text_error(Kind::FieldNotFound, std::move(text)); }
  static LumidexError invalid_argument(std::string text) { return text_error(Kind::InvalidArgument, std::move(text)); }
  static LumidexError error_in_thread(std::string text) { return text_error(Kind::ErrorInThread, std::move(text)); }
  static LumidexError index_builder_missing_argument(std::string text) {
    return text_error(Kind::IndexBuilderMissingArgument, std::move(text));
  }
  static LumidexError schema_error(std::string text) { return text_error(Kind::SchemaError, std::move(text)); }
  static LumidexError system_error(std::string text) { return text_error(Kind::SystemError, std::move(text)); }
  static LumidexError internal_error(std::string text) { return text_error(Kind::InternalError, std::move(text)); }

  Kind kind() const { return kind_; }

  // The payload of one kind; asking for another kind's payload is a bug.
  const OpenDirectoryError& open_directory_error() const { return std::get<OpenDirectoryError>(payload_); }
  const OpenReadError& open_read_error() const { return std::get<OpenReadError>(payload_); }
  const OpenWriteError& open_write_error() const { return std::get<OpenWriteError>(payload_); }
  const LockFailure& lock_failure() const { return std::get<LockFailure>(payload_); }
  const IoError& io_error() const { return *std::get<std::shared_ptr<const IoError>>(payload_); }
  const DataCorruption& data_corruption() const { return std::get<DataCorruption>(payload_); }
  const Incompatibility& incompatibility() const { return std::get<Incompatibility>(payload_); }
  // The text of the text-carrying kinds (FieldNotFound ... InternalError).
  const std::string& text() const { return std::get<std::string>(payload_); }

  std::string display() const;
  // `FieldNotFound("x")`, `IoError(Custom { kind: InvalidData, error: ".." })`, ...
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, OpenDirectoryError, OpenReadError, OpenWriteError, LockFailure,
                               std::shared_ptr<const IoError>, DataCorruption, std::string, Incompatibility>;

  LumidexError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  static LumidexError text_error(Kind kind, std::string text) { return LumidexError(kind, std::move(text)); }

  Kind kind_;
  Payload payload_;
};

std::string_view kind_name(LumidexError::Kind kind);

template <typename T>
using Result = std::expected<T, LumidexError>;

}  // namespace lumidex
