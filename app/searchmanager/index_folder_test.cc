#include "app/searchmanager/index_folder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/s3client/test_support.h"

namespace quarvix {
namespace {

namespace fs = std::filesystem;
using s3client::testing::TempDir;
using ::testing::UnorderedElementsAre;

// Whether some open file description holds the lock of `file`.
bool lock_is_held(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// A child process that makes an index folder under `parent` and keeps it
// (and its lock) until it is killed.
class FolderOwner {
 public:
  explicit FolderOwner(const fs::path& parent) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      auto folder = IndexFolder::create(parent);
      const std::string path = folder ? (*folder)->path().string() + "\n" : "\n";
      (void)!::write(pipe_fds[1], path.data(), path.size());
      for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') path_ += c;
    ::close(pipe_fds[0]);
  }
  ~FolderOwner() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const fs::path& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  fs::path path_;
};

// A folder that looks like a stale index folder: the lock file, free.
fs::path stale_looking(const fs::path& path) {
  fs::create_directory(path);
  std::ofstream(path / OWNER_LOCK_FILE) << "";
  std::ofstream(path / "meta.json") << "{}";
  return path;
}

TEST(IndexFolder, IsPrivateHeldWhileItLivesAndRemovedWhenItGoes) {
  TempDir parent;
  auto folder = IndexFolder::create(parent.path());
  ASSERT_TRUE(folder.has_value()) << folder.error().debug();
  const fs::path path = (*folder)->path();
  EXPECT_EQ(path.parent_path(), parent.path());
  EXPECT_TRUE(is_index_folder_name(path.filename().string()));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  // Only the lock file, under its own name (the staged one was renamed).
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(path)) entries.push_back(entry.path().filename().string());
  EXPECT_THAT(entries, UnorderedElementsAre(std::string(OWNER_LOCK_FILE)));
  EXPECT_TRUE(lock_is_held(path / OWNER_LOCK_FILE));
  // A live owner's folder is never stale, also to the process that owns it.
  EXPECT_TRUE(remove_stale_index_folders(parent.path()).empty());
  folder->reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(IndexFolder, NamesOfTheFormMkdtempMakes) {
  const std::pair<const char*, bool> cases[] = {
      {"quarvix-index-a1B2c3", true},   {"quarvix-index-ABCDEF", true},  {"quarvix-index-abcde", false},
      {"quarvix-index-abcdefg", false}, {"quarvix-index-abc.ef", false}, {"quarvix-index-", false},
      {"xquarvix-index-abcdef", false}, {"quarvix-indexabcdef", false},  {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_index_folder_name(name), expected) << name;
}

// Only the folder of the killed program goes: not the live one's, not a
// symbolic link (nor where it points), not another user's, not one without a
// lock file, not a name of another form.
TEST(RemoveStaleIndexFolders, RemovesOnlyWhatAKilledProgramOfThisUserLeft) {
  TempDir parent;
  TempDir elsewhere;
  FolderOwner killed(parent.path());
  FolderOwner live(parent.path());
  ASSERT_FALSE(killed.path().empty());
  ASSERT_FALSE(live.path().empty());
  killed.kill();
  ASSERT_TRUE(fs::exists(killed.path() / OWNER_LOCK_FILE));
  ASSERT_FALSE(lock_is_held(killed.path() / OWNER_LOCK_FILE));

  const fs::path target = stale_looking(elsewhere.path() / "target");
  fs::create_directory_symlink(target, parent.path() / "quarvix-index-Symlnk");
  const fs::path no_lock = parent.path() / "quarvix-index-NoLock";
  fs::create_directory(no_lock);
  const fs::path other_name = stale_looking(parent.path() / "quarvix-index-short");
  const fs::path other_form = stale_looking(parent.path() / "quarvix-indexes");
  const fs::path foreign = stale_looking(parent.path() / "quarvix-index-Others");
  const bool can_chown =
      ::chown(foreign.c_str(), 65534, 65534) == 0 && ::chown((foreign / OWNER_LOCK_FILE).c_str(), 65534, 65534) == 0;
  if (!can_chown) fs::remove_all(foreign);

  EXPECT_THAT(remove_stale_index_folders(parent.path()), UnorderedElementsAre(killed.path()));
  EXPECT_FALSE(fs::exists(killed.path()));
  EXPECT_TRUE(fs::exists(live.path() / OWNER_LOCK_FILE));
  EXPECT_TRUE(fs::is_symlink(parent.path() / "quarvix-index-Symlnk"));
  EXPECT_TRUE(fs::exists(target / "meta.json"));
  EXPECT_TRUE(fs::exists(no_lock));
  EXPECT_TRUE(fs::exists(other_name / "meta.json"));
  EXPECT_TRUE(fs::exists(other_form / "meta.json"));
  if (can_chown) {
    EXPECT_TRUE(fs::exists(foreign / "meta.json"));
  }

  // Once its owner has ended, the live one's folder goes too.
  live.kill();
  EXPECT_THAT(remove_stale_index_folders(parent.path()), UnorderedElementsAre(live.path()));
  EXPECT_TRUE(remove_stale_index_folders(parent.path() / "no-such-folder").empty());
}

}  // namespace
}  // namespace quarvix
