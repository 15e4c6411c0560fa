/*
 * Pins the exact wording of engine errors, along with their kinds, payload access and enumerator
 * numbers. A table drives one error of each kind through kind() and display(), and smaller tests
 * check debug forms and the version mismatch message. Errors are built both by factories and by
 * implicit conversion from lower-layer errors, so both routes are covered. The expected strings
 * are compared whole, so any change of punctuation or spacing fails.
 */
#include "engine/common/error.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(LumidexError, DisplayTexts) {
  // The expected texts below spell out engine_version() as 0.18.0 with index format 4, so they
  // must be updated whenever that version changes.
  Incompatibility mismatch{engine_version(), Version{0, 17, 0, 3}};
  // The error member is filled by implicit conversion, which lets a row start with a plain
  // LockError, IoError or DataCorruption.
  struct Case {
    LumidexError error;
    LumidexError::Kind kind;
    std::string display;
  };
  // The two LockFailure rows differ in their text: the factory is given "held" and prints
  // Some("held"), while the conversion from LockError leaves it empty and prints None. The
  // meta.json row ends in two full stops because its comment already has one and debug() adds
  // another.
  const Case cases[] = {
      {OpenDirectoryError(OpenDirectoryError::DoesNotExist{"/x"}), LumidexError::Kind::OpenDirectoryError,
       R"(Failed to open the directory: 'DoesNotExist("/x")')"},
      {OpenReadError(OpenReadError::FileDoesNotExist{"a.idx"}), LumidexError::Kind::OpenReadError,
       R"(Failed to open file for read: 'FileDoesNotExist("a.idx")')"},
      {OpenWriteError(OpenWriteError::FileAlreadyExists{"a.idx"}), LumidexError::Kind::OpenWriteError,
       R"(Failed to open file for write: 'FileAlreadyExists("a.idx")')"},
      {LumidexError::index_already_exists(), LumidexError::Kind::IndexAlreadyExists, "Index already exists"},
      {LumidexError::lock_failure(LockError::busy(), "held"), LumidexError::Kind::LockFailure,
       R"(Failed to acquire Lockfile: LockBusy. Some("held"))"},
      {LockError::busy(), LumidexError::Kind::LockFailure, "Failed to acquire Lockfile: LockBusy. None"},
      {IoError::invalid_data("bad bytes"), LumidexError::Kind::IoError, "An IO error occurred: 'bad bytes'"},
      {DataCorruption{"meta.json", "Meta file does not contain valid utf8 file."}, LumidexError::Kind::DataCorruption,
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 file..'"},
      {DataCorruption::comment_only("oops"), LumidexError::Kind::DataCorruption,
       "Data corrupted: 'Data corruption: oops.'"},
      {LumidexError::poisoned(), LumidexError::Kind::Poisoned,
       "A thread holding the locked panicked and poisoned the lock"},
      {LumidexError::field_not_found("nm"), LumidexError::Kind::FieldNotFound, "The field does not exist: 'nm'"},
      {LumidexError::invalid_argument("x"), LumidexError::Kind::InvalidArgument, "An invalid argument was passed: 'x'"},
      {LumidexError::error_in_thread("x"), LumidexError::Kind::ErrorInThread, "An error occurred in a thread: 'x'"},
      {LumidexError::index_builder_missing_argument("schema"), LumidexError::Kind::IndexBuilderMissingArgument,
       "Missing required index builder argument when open/create index: 'schema'"},
      {LumidexError::schema_error("x"), LumidexError::Kind::SchemaError, "Schema error: 'x'"},
      {LumidexError::system_error("x"), LumidexError::Kind::SystemError, "System error.'x'"},
      {mismatch, LumidexError::Kind::IncompatibleIndex,
       "IndexMismatch { library_version: Version { major: 0, minor: 18, patch: 0, index_format_version: 4 }, "
       "index_version: Version { major: 0, minor: 17, patch: 0, index_format_version: 3 } }"},
      {LumidexError::internal_error("x"), LumidexError::Kind::InternalError, "Internal error: 'x'"},
  };
  for (const Case& c : cases) {
    // The display text is streamed to identify the failing row, since the kind alone would not.
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
  }
}

// Checks positions 0, 5, 14 and 15. Inserting a kind anywhere before InternalError moves at least
// the last of these and fails the test.
TEST(LumidexError, VariantsAreInTheirFixedOrder) {
  EXPECT_EQ(static_cast<int>(LumidexError::Kind::OpenDirectoryError), 0);
  EXPECT_EQ(static_cast<int>(LumidexError::Kind::IoError), 5);
  EXPECT_EQ(static_cast<int>(LumidexError::Kind::IncompatibleIndex), 14);
  EXPECT_EQ(static_cast<int>(LumidexError::Kind::InternalError), 15);
}

TEST(LumidexError, DebugFormsAndPayloads) {
  // The conversion stores the IoError behind a shared pointer; io_error() below reads it back
  // through that pointer.
  LumidexError io = IoError::invalid_data("bad");
  EXPECT_EQ(io.debug(), R"(IoError(Custom { kind: InvalidData, error: "bad" }))");
  EXPECT_EQ(io.io_error().kind, IoErrorKind::InvalidData);
  // A quote inside the text must come out escaped, so a"b is printed as a\"b between the outer
  // quotes.
  EXPECT_EQ(LumidexError::field_not_found("a\"b").debug(), R"(FieldNotFound("a\"b"))");
  EXPECT_EQ(LumidexError::poisoned().debug(), "Poisoned");
  // Kinds without a payload print a bare name, as Poisoned does above, but a lock failure always
  // prints both of its parts.
  EXPECT_EQ(LumidexError(LockError::busy()).debug(), "LockFailure(LockBusy, None)");
  EXPECT_TRUE(LumidexError(LockError::busy()).lock_failure().error.is_busy());
}

TEST(Incompatibility, MismatchMessage) {
  Incompatibility mismatch{engine_version(), Version{0, 17, 0, 3}};
  // The numbers 4 and 3 are index format versions, not library versions; the 0.17.x hint comes
  // from the major and minor numbers of the index's version.
  EXPECT_EQ(mismatch.display(),
            "Library version: 4, index version: 3. Change lumidex to a version compatible with index format 3 "
            "(e.g. 0.17.x) and rebuild your project.");
  // Wrapping the mismatch must keep its debug text intact behind the prefix that OpenReadError
  // adds.
  OpenReadError error = OpenReadError::IncompatibleIndex{mismatch};
  EXPECT_EQ(error.display(), "Index version unsupported: " + mismatch.debug());
}

}  // namespace
}  // namespace lumidex
