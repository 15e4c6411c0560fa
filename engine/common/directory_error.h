// Errors of the directory layer. Each converts into the engine error
// (LumidexError) and keeps its own display and debug texts.
#pragma once

#include <concepts>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "engine/common/io_error.h"
#include "engine/common/version.h"

namespace lumidex {

// Failure to open or create a directory. Unlike the other errors here, its I/O alternatives hold
// the IoError by value instead of through a shared pointer.
class OpenDirectoryError {
 public:
  struct DoesNotExist {
    std::filesystem::path path;
  };
  struct NotADirectory {
    std::filesystem::path path;
  };
  struct FailedToCreateTempDir {
    IoError io_error;
  };
  struct IoErrorVariant {
    IoError io_error;
    std::filesystem::path directory_path;
  };
  using Variant = std::variant<DoesNotExist, NotADirectory, FailedToCreateTempDir, IoErrorVariant>;

  // Lets a function return an alternative directly, such as DoesNotExist{path}, and have it
  // converted. The constraint keeps types the variant cannot be built from out of overload
  // resolution.
  template <typename V>
  requires std::constructible_from<Variant, V> OpenDirectoryError(V v)
      : v_(std::move(v)) {}  // NOLINT: implicit by design
  const Variant& variant() const { return v_; }

  std::string display() const;
  std::string debug() const;

 private:
  Variant v_;
};

class OpenReadError {
 public:
  struct FileDoesNotExist {
    std::filesystem::path path;
  };
  struct IoErrorVariant {
    // Copies of this alternative share one immutable IoError. The pointer must not be null,
    // because display() and debug() dereference it.
    std::shared_ptr<const IoError> io_error;
    std::filesystem::path filepath;
  };
  struct IncompatibleIndex {
    Incompatibility incompatibility;
  };
  using Variant = std::variant<FileDoesNotExist, IoErrorVariant, IncompatibleIndex>;

  template <typename V>
  requires std::constructible_from<Variant, V> OpenReadError(V v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  // Moves the error into a fresh shared allocation, so the pointer is never null on this path. The
  // returned IoErrorVariant becomes an OpenReadError through the converting constructor above.
  static OpenReadError io(IoError error, std::filesystem::path filepath) {
    return IoErrorVariant{std::make_shared<const IoError>(std::move(error)), std::move(filepath)};
  }
  const Variant& variant() const { return v_; }

  std::string display() const;
  std::string debug() const;

 private:
  Variant v_;
};

class OpenWriteError {
 public:
  struct FileAlreadyExists {
    std::filesystem::path path;
  };
  // Same shape as the one in OpenReadError but a distinct type, so a failed write cannot be passed
  // where a failed read is expected.
  struct IoErrorVariant {
    std::shared_ptr<const IoError> io_error;
    std::filesystem::path filepath;
  };
  using Variant = std::variant<FileAlreadyExists, IoErrorVariant>;

  template <typename V>
  requires std::constructible_from<Variant, V> OpenWriteError(V v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  static OpenWriteError io(IoError error, std::filesystem::path filepath) {
    return IoErrorVariant{std::make_shared<const IoError>(std::move(error)), std::move(filepath)};
  }
  const Variant& variant() const { return v_; }

  std::string display() const;
  std::string debug() const;

 private:
  Variant v_;
};

// Has no io() factory, so a caller builds IoErrorVariant itself and must supply a non-null
// io_error for debug() to read.
class DeleteError {
 public:
  struct FileDoesNotExist {
    std::filesystem::path path;
  };
  struct IoErrorVariant {
    std::shared_ptr<const IoError> io_error;
    std::filesystem::path filepath;
  };
  using Variant = std::variant<FileDoesNotExist, IoErrorVariant>;

  template <typename V>
  requires std::constructible_from<Variant, V> DeleteError(V v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  const Variant& variant() const { return v_; }
  std::string debug() const;

 private:
  Variant v_;
};

class LockError {
 public:
  // An empty tag: the lock is held elsewhere and there is nothing more to report.
  struct LockBusy {};
  // Carries no path, so the debug text shows only the I/O error.
  struct IoErrorVariant {
    std::shared_ptr<const IoError> io_error;
  };
  using Variant = std::variant<LockBusy, IoErrorVariant>;

  template <typename V>
  requires std::constructible_from<Variant, V> LockError(V v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  static LockError busy() { return LockBusy{}; }
  static LockError io(IoError error) { return IoErrorVariant{std::make_shared<const IoError>(std::move(error))}; }
  const Variant& variant() const { return v_; }
  // Tells contention apart from an I/O failure without the caller visiting the variant.
  bool is_busy() const { return std::holds_alternative<LockBusy>(v_); }

  // `LockBusy` or `IoError(Custom { .. })`
  std::string debug() const;

 private:
  Variant v_;
};

}  // namespace lumidex
