/*
 * Checks profile discovery against real files, and the choice of the default file against the
 * process's environment. The fixture gives each test a new temporary directory and deletes it
 * afterwards; a test writes bytes there, reads them back as profiles and compares the plain names.
 * Tests of the default file change HOME and the AWS variable through a guard that puts the old
 * values back.
 */
#include "app/profiles.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/s3client/aws_files.h"

namespace quarvix {
namespace {

namespace fs = std::filesystem;

class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quarvix-profiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // caller can open the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::vector<std::string> names(const std::vector<S3Profile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.name);
    return out;
  }

  fs::path dir_;
};

TEST_F(ProfilesTest, HeadersOfTheFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;
  };
  // Longer than the 8192-byte read buffer, so this line ends in the third read. The header after
  // it starts at offset 20001 and ends at 40002, which makes its name the sum of several reads.
  const std::string long_line(20000, 'x');
  const Case cases[] = {
      {"two headers", "[default]\naws_access_key_id = A\n\n[work]\nregion = x\n", {"default", "work"}},
      {"brackets inside", "[a]b]\n[[x]]\n", {"ab", "x"}},
      {"empty name", "[]\n", {""}},
      {"leading space", " [default]\n\t[tab]\n[kept]\n", {"kept"}},
      {"CRLF", "[default]\r\nkey = v\r\n[work]\r\n", {"default", "work"}},
      {"CR kept without LF", "[last]\r", {"last\r"}},
      {"no final newline", "[default]\n[work]", {"default", "work"}},
      {"nothing trimmed", "[ spaced ] \n", {" spaced  "}},
      {"duplicates", "[a]\n[a]\n", {"a", "a"}},
      {"byte-order mark", "\xEF\xBB\xBF[default]\n[work]\n", {"work"}},
      {"invalid UTF-8 line", "[bad\xFF]\n[ok]\n[\xC0\xAF]\n[caf\xC3\xA9]\n", {"ok", "caf\xC3\xA9"}},
      {"no header", "aws_access_key_id = A\n# [comment]\n", {}},
      {"empty file", "", {}},
      {"header after a line longer than the buffer", long_line + "\n[" + long_line + "]\n[p]\n", {long_line, "p"}},
  };
  // Every case goes to the same file name; opening the stream truncates the file, so nothing of
  // the previous case is left.
  for (const auto& c : cases) {
    EXPECT_EQ(names(read_profiles(write("credentials", c.bytes))), c.expected) << c.what;
  }
}

TEST_F(ProfilesTest, MissingFileAndDirectoryGiveNothing) {
  EXPECT_TRUE(read_profiles(dir_ / "absent").empty());
  fs::create_directory(dir_ / "adir");
  EXPECT_TRUE(read_profiles(dir_ / "adir").empty());  // EISDIR ends the reading
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may invalidate the pointer that getenv returned. The
    // name is kept as a pointer and must outlive the guard, as a literal does.
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ProfilesTest, DefaultFileIsBelowHome) {
  fs::create_directories(dir_ / ".aws");
  write(".aws/credentials", "[home]\n");
  ScopedEnv home("HOME", dir_.c_str());
  // Cleared so that a value inherited from the shell that runs the tests cannot point away from
  // the file below HOME.
  ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", nullptr);
  EXPECT_EQ(names(get_all_profiles()), std::vector<std::string>{"home"});
}

TEST_F(ProfilesTest, SharedCredentialsFileVariableWins) {
  fs::create_directories(dir_ / ".aws");
  write(".aws/credentials", "[home]\n");
  const auto other = write("other", "[other]\n");
  ScopedEnv home("HOME", dir_.c_str());
  {
    ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", other.c_str());
    EXPECT_EQ(names(get_all_profiles()), std::vector<std::string>{"other"});
  }
  {
    ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", "");  // empty: as if unset
    EXPECT_EQ(names(get_all_profiles()), std::vector<std::string>{"home"});
  }
}

// The same file as the S3 client reads: "~" expanded, and without HOME the
// user's home from the password database (never "/.aws").
TEST_F(ProfilesTest, TildeAndAMissingHomeResolveAsForTheS3Client) {
  write("relative", "[tilde]\n");
  ScopedEnv home("HOME", dir_.c_str());
  {
    ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", "~/relative");
    EXPECT_EQ(names(get_all_profiles()), std::vector<std::string>{"tilde"});
  }
  ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", nullptr);
  // The second guard on HOME is destroyed first and restores the temporary directory; the first
  // one then restores the original value.
  ScopedEnv no_home("HOME", nullptr);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const auto path = credentials_path();
  ASSERT_TRUE(path.has_value());
  // Both sides are normalised, so a trailing slash in the password entry makes no difference.
  EXPECT_EQ(path->lexically_normal(), (fs::path(entry->pw_dir) / ".aws" / "credentials").lexically_normal());
  EXPECT_EQ(path, fs::path(s3client::shared_credentials_path(s3client::Environment::from_process()).value()));
}

}  // namespace
}  // namespace quarvix
