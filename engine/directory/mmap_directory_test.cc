/*
 * Exercises MmapDirectory on real temporary folders, checking both what its calls return and what
 * std::filesystem then finds on disk. Tests take a folder from `fresh` and mostly fill it with
 * `write_file`, so each starts empty and cleans up when its last directory object goes. They cover
 * folder lifetime, the map cache, error values, atomic replacement, lookups through the open
 * folder descriptor, and locks. Several depend on scope: a slice, clone or lock is held or dropped
 * on purpose before the next check.
 */
#include "engine/directory/mmap_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "engine/common/log.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;

// The span borrows the text, so the characters must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(const OwnedBytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.len()}; }

// The name must be free, since open_write refuses an existing file. A failed ASSERT here leaves
// only this helper; the calling test runs on.
void write_file(const MmapDirectory& directory, const std::string& name, std::string_view content) {
  auto handle = directory.open_write(name);
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE((*handle)->write_all(content).has_value());
  ASSERT_TRUE((*handle)->terminate().has_value());
}

// Uses EXPECT because ASSERT needs a function returning void. Moving the directory out carries its
// shared state along, so the folder is not removed on return.
MmapDirectory fresh() {
  auto directory = MmapDirectory::create_from_tempdir();
  EXPECT_TRUE(directory.has_value());
  return *std::move(directory);
}

TEST(MmapDirectoryTest, TempDirLivesAsLongAsTheLastClone) {
  std::filesystem::path root;
  {
    MmapDirectory directory = fresh();
    root = directory.root_path();
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(root.parent_path(), std::filesystem::temp_directory_path());
    EXPECT_EQ(directory.debug(), "MmapDirectory(\"" + root.native() + "\")");
    std::unique_ptr<Directory> clone = directory.box_clone();
    write_file(directory, "a", "x");
    { MmapDirectory dropped = std::move(directory); }
    // `directory` handed its reference to `dropped`, which is already destroyed, so `clone` alone
    // keeps the folder alive here.
    EXPECT_TRUE(std::filesystem::exists(root / "a"));
    EXPECT_TRUE(*clone->exists("a"));
  }
  // The clone has gone with the scope, and removal takes the folder together with the file still
  // in it.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(MmapDirectoryTest, OpenExistingFolder) {
  MmapDirectory created = fresh();
  write_file(created, "kept", "data");
  // This second directory has state of its own and does not own the folder; `created` must stay
  // alive for the files to remain.
  auto opened = MmapDirectory::open(created.root_path());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text_of(*opened->open_read("kept")->read_bytes()), "data");

  auto missing = MmapDirectory::open(created.root_path() / "nope");
  ASSERT_FALSE(missing.has_value());
  // The message shows the path as it was passed in, because the existence check comes before the
  // path is made canonical.
  EXPECT_EQ(missing.error().display(), "Directory does not exist: '" + (created.root_path() / "nope").native() + "'.");
  auto file = MmapDirectory::open(created.root_path() / "kept");
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error().display(), HasSubstr("Path exists but is not a directory: '"));
}

TEST(MmapDirectoryTest, WriteThenReadThroughTheMapCache) {
  MmapDirectory directory = fresh();
  write_file(directory, "file", "hello world");
  {
    auto first = directory.open_read("file");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(text_of(*first->read_bytes()), "hello world");
    auto second = directory.open_read("file");
    ASSERT_TRUE(second.has_value());
    // Counters are hits, then misses. The first open misses and maps the file; the second finds
    // that map alive because `first` still holds it, giving {1, 1}.
    EXPECT_EQ(directory.cache_counters(), (MmapCacheCounters{1, 1}));
    EXPECT_EQ(directory.mmapped_paths().size(), 1u);
  }
  // Every slice is gone: the map went with them and the next open maps again.
  EXPECT_TRUE(directory.mmapped_paths().empty());
  // The entry is still in the cache but its weak reference has expired, so this counts as a miss:
  // {1, 2}.
  ASSERT_TRUE(directory.open_read("file").has_value());
  EXPECT_EQ(directory.cache_counters(), (MmapCacheCounters{1, 2}));
}

TEST(MmapDirectoryTest, EmptyFileGivesAnEmptySliceWithoutAMap) {
  MmapDirectory directory = fresh();
  write_file(directory, "empty", "");
  // mmap rejects a length of zero, so get_file_handle returns an empty handle before any mapping
  // or cache entry is made.
  auto slice = directory.open_read("empty");
  ASSERT_TRUE(slice.has_value());
  EXPECT_TRUE(slice->is_empty());
  EXPECT_TRUE(directory.mmapped_paths().empty());
}

TEST(MmapDirectoryTest, MissingFilesAndExistingFiles) {
  MmapDirectory directory = fresh();
  auto missing = directory.open_read("missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(missing.error().variant()));
  EXPECT_EQ(missing.error().display(), "Files does not exists: \"missing\"");
  // Absence is an ordinary false value here, whereas the reads and the delete report it as an
  // error.
  EXPECT_EQ(*directory.exists("missing"), false);
  EXPECT_FALSE(directory.atomic_read("missing").has_value());
  auto deleted = directory.delete_file("missing");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(std::holds_alternative<DeleteError::FileDoesNotExist>(deleted.error().variant()));

  write_file(directory, "file", "1");
  auto again = directory.open_write("file");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "File already exists: 'file'");
  // The wrapping error embeds the debug form of the inner one, hence the variant name and double
  // quotes instead of the display text.
  EXPECT_EQ(LumidexError(again.error()).display(), "Failed to open file for write: 'FileAlreadyExists(\"file\")'");
}

TEST(MmapDirectoryTest, DeletedFileStaysReadableThroughLiveSlices) {
  MmapDirectory directory = fresh();
  write_file(directory, "file", "still here");
  auto slice = directory.open_read("file");
  // Deleting drops the cache entry and unlinks the name, but the slice shares ownership of the
  // region, and a mapping keeps an unlinked file's data readable.
  ASSERT_TRUE(directory.delete_file("file").has_value());
  EXPECT_FALSE(*directory.exists("file"));
  EXPECT_EQ(text_of(*slice->read_bytes()), "still here");
}

TEST(MmapDirectoryTest, AtomicWriteReplacesWholeFilesAndLeavesNoTemporaries) {
  MmapDirectory directory = fresh();
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("first version")).has_value());
  // The second text is shorter on purpose: overwriting in place without truncation would leave
  // "secondversion".
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("second")).has_value());
  auto content = directory.atomic_read("meta.json");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(std::string(content->begin(), content->end()), "second");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory.root_path())) ++entries;
  // Directory iteration also lists names with a leading dot, so a forgotten ".tmp" file would
  // raise the count to 2.
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(directory.sync_directory().has_value());
}

// Names are looked up from the open folder: a name in a subfolder, and an
// absolute name (taken as it is, as `root / name` would), must reach the
// same files as before, with every operation.
TEST(MmapDirectoryTest, NamesInSubfoldersAndAbsoluteNamesReachTheSameFiles) {
  MmapDirectory directory = fresh();
  // The subfolder has to exist first, as neither kind of write creates parent folders.
  std::filesystem::create_directory(directory.root_path() / "sub");
  // One relative name in a subfolder, one absolute name at the root and one absolute name in the
  // subfolder.
  for (const std::filesystem::path& name :
       {std::filesystem::path("sub/file"), directory.root_path() / "absolute", directory.root_path() / "sub/both"}) {
    SCOPED_TRACE(name.native());
    const std::filesystem::path on_disk = name.is_absolute() ? name : directory.root_path() / name;
    write_file(directory, name, "streamed");
    EXPECT_TRUE(std::filesystem::exists(on_disk));
    EXPECT_TRUE(*directory.exists(name));
    EXPECT_EQ(text_of(*directory.open_read(name)->read_bytes()), "streamed");
    ASSERT_TRUE(directory.delete_file(name).has_value());
    EXPECT_FALSE(std::filesystem::exists(on_disk));
    EXPECT_FALSE(*directory.exists(name));

    // The delete above freed the name, so this covers atomic_write creating a file rather than
    // replacing one.
    ASSERT_TRUE(directory.atomic_write(name, bytes_of("whole")).has_value());
    auto content = directory.atomic_read(name);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::string(content->begin(), content->end()), "whole");
    // The mode is set with fchmod after creation, so it holds under any umask; with 077, creation
    // alone would give 0600.
    EXPECT_EQ(std::filesystem::status(on_disk).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    ASSERT_TRUE(directory.delete_file(name).has_value());
  }
  // Nothing left behind: no temporary in the folder or the subfolder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.root_path() / "sub"), {}), 0);
  // The one entry left is `sub` itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.root_path()), {}), 1);
}

TEST(MmapDirectoryTest, AFailedAtomicWriteRemovesItsTemporary) {
  MmapDirectory directory = fresh();
  std::filesystem::create_directory(directory.root_path() / "taken");
  std::filesystem::create_directory(directory.root_path() / "taken/inside");
  // The temporary is written and synced before the rename onto a directory fails, so this reaches
  // the cleanup that follows a late failure.
  auto result = directory.atomic_write("taken", bytes_of("x"));  // a folder that is not empty
  ASSERT_FALSE(result.has_value());
  // Iteration is not recursive: only `taken` counts, not the folder inside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.root_path()), {}), 1);
}

TEST(MmapDirectoryTest, AtomicWriteIntoAMissingFolderFails) {
  MmapDirectory directory = fresh();
  // The temporary goes into the target's own folder, so creating it already fails with ENOENT.
  // Only a name collision is retried, so the error comes back at once.
  auto result = directory.atomic_write("no/such/folder/file", bytes_of("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
}

// Every write is looked up from the folder that was opened: when that folder
// is moved away (or another takes its name) while the index is open, each
// write still lands whole in the open folder, and nothing reaches the new one.
TEST(MmapDirectoryTest, EveryWriteLandsInTheOpenFolderAfterItWasMovedOrReplaced) {
  // One row of the table: `write` performs a single operation and returns whether it succeeded.
  struct Write {
    const char* name;
    std::function<bool(const MmapDirectory&)> write;
    std::string file;  // what the write leaves in the folder
    std::string content;
  };
  const std::vector<Write> writes = {
      {"open_write",
       [](const MmapDirectory& d) {
         // Each step runs only if the one before succeeded, so a failed handle is never
         // dereferenced.
         auto handle = d.open_write("segment.idx");
         return handle && (*handle)->write_all(bytes_of("postings")) && (*handle)->terminate();
       },
       "segment.idx", "postings"},
      {"atomic_write", [](const MmapDirectory& d) { return d.atomic_write("meta.json", bytes_of("{}")).has_value(); },
       "meta.json", "{}"},
      {"atomic_write over a file",
       [](const MmapDirectory& d) { return d.atomic_write("old.json", bytes_of("new")).has_value(); }, "old.json",
       "new"},
      {"acquire_lock", [](const MmapDirectory& d) { return d.acquire_lock(INDEX_WRITER_LOCK).has_value(); },
       ".lumidex-writer.lock", ""},
  };
  // Two situations times four writes gives eight runs, each with folders of its own.
  for (bool replaced : {false, true}) {
    for (const Write& write : writes) {
      SCOPED_TRACE(std::string(write.name) + (replaced ? ", folder replaced" : ", folder moved"));
      MmapDirectory keeper = fresh();  // removes both folders at the end
      const auto opened_at = keeper.root_path() / "index";
      const auto moved_to = keeper.root_path() / "moved";
      std::filesystem::create_directory(opened_at);
      { std::ofstream(opened_at / "old.json") << "old"; }
      // Opening must come before the rename: the descriptor taken here follows the folder itself,
      // while the stored root path keeps the old name.
      auto directory = MmapDirectory::open(opened_at);
      ASSERT_TRUE(directory.has_value());
      std::filesystem::rename(opened_at, moved_to);
      // With the old name gone, a write through the full path would fail; with a new folder under
      // that name, it would succeed in the wrong place. Both cases are needed to tell these apart.
      if (replaced) std::filesystem::create_directory(opened_at);

      EXPECT_TRUE(write.write(*directory));
      std::ifstream in(moved_to / write.file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), write.content);
      std::vector<std::string> in_moved;
      for (const auto& entry : std::filesystem::directory_iterator(moved_to)) {
        in_moved.push_back(entry.path().filename());
      }
      // Iteration order is unspecified, so both lists are sorted before they are compared.
      std::sort(in_moved.begin(), in_moved.end());
      auto expected = std::vector<std::string>{"old.json", write.file};
      std::sort(expected.begin(), expected.end());
      // When the write replaces old.json, the expected list holds that name twice. `unique`
      // removes only adjacent repeats, which the sort guarantees.
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      EXPECT_EQ(in_moved, expected);  // no temporary left behind either
      if (replaced) {
        EXPECT_TRUE(std::filesystem::is_empty(opened_at));
      }
      // Deletion must resolve through the open folder as well, or it would miss the file just
      // written.
      EXPECT_TRUE(directory->delete_file(write.file).has_value());
      EXPECT_FALSE(std::filesystem::exists(moved_to / write.file));
    }
  }
}

TEST(MmapDirectoryTest, SecondWriterLockFailsAtOnceAndTheFileStays) {
  MmapDirectory directory = fresh();
  {
    auto first = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(first.has_value());
    // flock locks belong to an open file description, and each acquire_lock opens the file anew,
    // so two attempts conflict even within one process.
    auto second = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is_busy());
    EXPECT_EQ(second.error().debug(), "LockBusy");
    EXPECT_EQ(LumidexError(second.error()).display(), "Failed to acquire Lockfile: LockBusy. None");
  }
  // Leaving the scope closed the descriptor and so released the lock, but the file remains. The
  // next acquire opens it without demanding that it be new.
  EXPECT_TRUE(std::filesystem::exists(directory.root_path() / ".lumidex-writer.lock"));
  EXPECT_TRUE(directory.acquire_lock(INDEX_WRITER_LOCK).has_value());
}

TEST(MmapDirectoryTest, ReleasingALockIsLoggedOnlyWhenItWasHeld) {
  MmapDirectory directory = fresh();
  std::vector<std::string> lines;
  // Release lines are logged at debug level, so that level must be on for the sink to receive
  // them.
  log::configure("lumidex::directory=debug");
  log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
    // The directory logs opens and atomic writes under the same target, so the prefix picks out
    // the release lines.
    if (target == "lumidex::directory::mmap_directory" && message.starts_with("Releasing")) lines.emplace_back(message);
  });
  {
    auto lock = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(lock.has_value());
    // A second try fails as busy: its lock file is closed without a release line.
    EXPECT_FALSE(directory.acquire_lock(INDEX_WRITER_LOCK).has_value());
  }
  { auto lock = directory.acquire_lock(META_LOCK); }
  // The sink refers to the local `lines` and logging is shared by the process, so it is detached
  // before the test ends.
  log::set_sink(nullptr);
  log::configure("");
  // Two lines from three attempts, in order of release: the writer lock goes when its scope
  // closes, before the meta lock is taken.
  EXPECT_EQ(lines, (std::vector<std::string>{"Releasing lock \".lumidex-writer.lock\"",
                                             "Releasing lock \".lumidex-meta.lock\""}));
}

}  // namespace
}  // namespace lumidex
