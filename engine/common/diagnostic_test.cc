/*
 * Compares rendered diagnostic forms with literal text, then checks which log lines get through a
 * target filter. The forms run as a table of actual and expected strings, while the log test swaps
 * in a sink that collects lines and puts the settings back at the end.
 */
#include "engine/common/diagnostic.h"

#include <gtest/gtest.h>

#include "engine/common/io_error.h"
#include "engine/common/log.h"

namespace lumidex {
namespace {

TEST(Diagnostic, Forms) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  std::optional<std::string> none;
  // The control character case passes its length 3 explicitly, because its first byte is NUL and a
  // plain C string would end there.
  const Case cases[] = {
      {debug_str("plain"), R"("plain")"},
      {debug_str("a \"q\" \\ b\n\t\r"), R"("a \"q\" \\ b\n\t\r")"},
      {debug_str(std::string_view("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")"},
      {debug_str("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\""},
      {debug_form(std::optional<int>(3)), "Some(3)"},
      {debug_form(none), "None"},
      {debug_form(std::optional<std::string>("x")), R"(Some("x"))"},
      {debug_form(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {debug_form(std::vector<std::string>{}), "[]"},
      {DebugRecord("DateTime").field("seconds", int64_t{-5}).field("subsecond_nanos", 0u).finish(),
       "DateTime { seconds: -5, subsecond_nanos: 0 }"},
      {DebugRecord("Empty").finish(), "Empty"},
      {debug_variant("FileDoesNotExist", debug_str("a.idx")), R"(FileDoesNotExist("a.idx"))"},
      {IoError::invalid_data("bad").debug(), R"(Custom { kind: InvalidData, error: "bad" })"},
      {IoError::from_errno(2).debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {IoError::from_errno(2).display(), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Log, QuietUnlessConfiguredAndByTarget) {
  std::vector<std::string> lines;
  log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
    lines.push_back(std::string(target) + ": " + std::string(message));
  });
  log::configure("");
  LUMIDEX_ERROR("lumidex::core", "hidden {}", 1);
  // The bare level covers targets without an entry of their own, so info on core is dropped. The
  // named entry lets debug through for that target and those nested under it.
  log::configure("warning,lumidex::directory=debug");
  LUMIDEX_INFO("lumidex::core", "hidden");
  LUMIDEX_WARN("lumidex::core", "shown {}", 2);
  LUMIDEX_DEBUG("lumidex::directory::mmap_directory", "shown {}", 3);
  // Shares the leading text of the configured target but is not nested under it with "::", so it
  // stays hidden.
  LUMIDEX_DEBUG("lumidex::directoryx", "hidden");
  log::configure("");
  // The sink captures lines by reference, so it must be replaced before that vector goes out of
  // scope.
  log::set_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"lumidex::core: shown 2", "lumidex::directory::mmap_directory: shown 3"}));
}

}  // namespace
}  // namespace lumidex
