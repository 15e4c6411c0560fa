/*
 * Checks the managed layer on real temporary folders, looking at the same files from two sides:
 * through ManagedDirectory, and through the plain MmapDirectory or the file system underneath. The
 * lower side shows what the upper one hides, such as footers and the saved list, and lets a test
 * plant or remove files without the managed set knowing. Wrapping the folder a second time stands
 * for a restart, as it has only .managed.json to go by. The later tests cover the list's format,
 * its checks on names and its handling of damaged input.
 */
#include "engine/directory/managed_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/common/footer.h"
#include "engine/common/log.h"
#include "engine/common/utf8.h"
#include "engine/directory/mmap_directory.h"

namespace lumidex {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct ManagedFixture : ::testing::Test {
  // Declared before `managed`, which is built from a clone of it; members are initialised in the
  // order of declaration.
  MmapDirectory mmap = *MmapDirectory::create_from_tempdir();
  ManagedDirectory managed = *ManagedDirectory::wrap(mmap.box_clone());

  // Reads the disk directly, not the set in memory. A missing file gives an empty string.
  std::string managed_json() const {
    std::ifstream in(mmap.root_path() / ".managed.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A failed ASSERT here leaves only this helper, not the calling test. `terminate` is needed,
  // since it is the step that appends the footer.
  void write(const std::string& name, std::string_view content) {
    auto handle = managed.open_write(name);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE((*handle)->write_all(content).has_value());
    ASSERT_TRUE((*handle)->terminate().has_value());
  }
};

TEST_F(ManagedFixture, WritesGetAFooterThatReadsRemove) {
  write("seg.idx", "payload");
  // Read below the managed layer, so the footer is still attached.
  auto raw = mmap.open_read("seg.idx");
  ASSERT_TRUE(raw.has_value());
  auto extracted = Footer::extract_footer(*raw);
  ASSERT_TRUE(extracted.has_value());
  // The stored CRC covers the payload alone, not the footer's own bytes.
  EXPECT_EQ(extracted->first.crc, crc32_update(0, bytes_of("payload")));
  auto body = managed.open_read("seg.idx");
  ASSERT_TRUE(body.has_value());
  auto bytes = body->read_bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len()), "payload");
  auto handle = managed.get_file_handle("seg.idx");
  ASSERT_TRUE(handle.has_value());
  // "payload" has 7 bytes, so the footer is not part of the length.
  EXPECT_EQ((*handle)->len(), 7u);
}

TEST_F(ManagedFixture, ReadWithoutFooterOrOfAnotherFormatFails) {
  // Written through the lower directory, which adds no footer, so extraction fails and is reported
  // as an I/O error.
  ASSERT_TRUE(mmap.atomic_write("bare", bytes_of("no footer here")).has_value());
  auto bare = managed.open_read("bare");
  ASSERT_FALSE(bare.has_value());
  EXPECT_TRUE(std::holds_alternative<OpenReadError::IoErrorVariant>(bare.error().variant()));

  // A hand-made footer that parses well but states format 3, so that the version comparison is
  // what rejects the file.
  std::string old_footer = R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":3},"crc":0})";
  std::string file = "body" + old_footer;
  uint32_t len = old_footer.size();
  // Writes the length with its lowest byte first: the footer text has 77 bytes, which gives 4D 00
  // 00 00.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(len >> (8 * i)));
  for (uint8_t b : {0x39, 0x05, 0x00, 0x00}) file.push_back(static_cast<char>(b));
  ASSERT_TRUE(mmap.atomic_write("old", bytes_of(file)).has_value());
  auto old = managed.open_read("old");
  ASSERT_FALSE(old.has_value());
  EXPECT_THAT(old.error().display(), HasSubstr("Index version unsupported: IndexMismatch"));
}

TEST_F(ManagedFixture, RegistrationWritesManagedJsonOnceAndSkipsDotFiles) {
  // Wrapping alone writes nothing; the list appears with the first registered file.
  EXPECT_FALSE(std::filesystem::exists(mmap.root_path() / ".managed.json"));
  ASSERT_TRUE(managed.atomic_write("meta.json", bytes_of("{}")).has_value());
  EXPECT_EQ(managed_json(), "[\"meta.json\"]\n");
  auto before = std::filesystem::last_write_time(mmap.root_path() / ".managed.json");
  // Moving the time back an hour makes any rewrite visible, even where file times are too coarse
  // to tell two quick writes apart.
  std::filesystem::last_write_time(mmap.root_path() / ".managed.json", before - std::chrono::hours(1));
  ASSERT_TRUE(managed.atomic_write("meta.json", bytes_of("{ }")).has_value());
  // Registering a known path does not rewrite the file.
  EXPECT_EQ(std::filesystem::last_write_time(mmap.root_path() / ".managed.json"), before - std::chrono::hours(1));
  // The write itself succeeds; the name is just left out of the list checked below.
  ASSERT_TRUE(managed.atomic_write(".hidden", bytes_of("x")).has_value());
  write("a.store", "x");
  EXPECT_THAT(managed.list_managed_files(), UnorderedElementsAre("meta.json", "a.store"));
  // A new wrap has to load the list from disk, which shows that it was saved and not only held in
  // memory.
  auto reopened = ManagedDirectory::wrap(mmap.box_clone());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_THAT(reopened->list_managed_files(), UnorderedElementsAre("meta.json", "a.store"));
}

// A segment registers all its files at once: listed and durable before any
// exists, so a crash between the two leaves nothing collection cannot find,
// and opening the files afterwards does not rewrite the list again.
TEST_F(ManagedFixture, BatchRegistrationListsFilesBeforeTheyExist) {
  // The two names that may not be managed are skipped without failing the batch, so three of the
  // five remain.
  const std::filesystem::path batch[] = {"s.store", "s.idx", ".hidden", "../outside", "s.pos"};
  ASSERT_TRUE(managed.register_files_as_managed(batch).has_value());
  EXPECT_THAT(managed.list_managed_files(), UnorderedElementsAre("s.store", "s.idx", "s.pos"));
  EXPECT_FALSE(std::filesystem::exists(mmap.root_path() / "s.idx"));
  auto before = std::filesystem::last_write_time(mmap.root_path() / ".managed.json");
  std::filesystem::last_write_time(mmap.root_path() / ".managed.json", before - std::chrono::hours(1));
  // Opening registers again, finds the name in the set and saves nothing, so the list keeps its
  // moved-back time.
  write("s.store", "x");
  write("s.idx", "x");
  EXPECT_EQ(std::filesystem::last_write_time(mmap.root_path() / ".managed.json"), before - std::chrono::hours(1));
  // What a crash left: listed, partly written; the next collection removes it.
  auto reopened = ManagedDirectory::wrap(mmap.box_clone());
  ASSERT_TRUE(reopened.has_value());
  auto result = reopened->garbage_collect([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(result.has_value());
  // s.pos was listed but never created; it still counts as deleted, because a missing file is
  // treated as one already removed.
  EXPECT_THAT(result->deleted_files, UnorderedElementsAre("s.store", "s.idx", "s.pos"));
  EXPECT_FALSE(std::filesystem::exists(mmap.root_path() / "s.store"));
  EXPECT_TRUE(reopened->list_managed_files().empty());
}

TEST_F(ManagedFixture, GarbageCollectionKeepsLivingMetaAndLockFiles) {
  ASSERT_TRUE(managed.atomic_write("meta.json", bytes_of("{}")).has_value());
  write("live.idx", "1");
  write("dead.idx", "2");
  write("gone.idx", "3");
  // Removed below the managed layer, so its name stays on the list while the file is gone.
  ASSERT_TRUE(mmap.delete_file("gone.idx").has_value());
  { auto lock = managed.acquire_lock(INDEX_WRITER_LOCK); }
  // Four names are managed and two are living, which leaves dead.idx and gone.idx as candidates.
  auto result = managed.garbage_collect([] { return std::unordered_set<std::string>{"meta.json", "live.idx"}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->deleted_files, UnorderedElementsAre("dead.idx", "gone.idx"));
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  // The dot files are not named as living, yet they survive because they never enter the managed
  // set. The meta lock file comes from the collection itself.
  for (const char* kept : {"meta.json", "live.idx", ".managed.json", ".lumidex-writer.lock", ".lumidex-meta.lock"}) {
    EXPECT_TRUE(std::filesystem::exists(mmap.root_path() / kept)) << kept;
  }
  EXPECT_FALSE(std::filesystem::exists(mmap.root_path() / "dead.idx"));
  EXPECT_THAT(managed.list_managed_files(), UnorderedElementsAre("meta.json", "live.idx"));
  // Checks the saved list as well as the set in memory: the collection must write the shorter list
  // back.
  EXPECT_THAT(ManagedDirectory::wrap(mmap.box_clone())->list_managed_files(),
              UnorderedElementsAre("meta.json", "live.idx"));
}

TEST_F(ManagedFixture, FailedDeletionStaysManaged) {
  // Gets the name onto the list; the file is then replaced by a folder, so that deletion fails for
  // a reason other than absence.
  write("stuck.idx", "x");
  ASSERT_TRUE(mmap.delete_file("stuck.idx").has_value());
  std::filesystem::create_directory(mmap.root_path() / "stuck.idx");  // unlink cannot remove a folder
  std::filesystem::create_directory(mmap.root_path() / "stuck.idx" / "inner");
  auto result = managed.garbage_collect([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->failed_to_delete_files, UnorderedElementsAre("stuck.idx"));
  // Neither lost nor reported as deleted, so a later collection can try again.
  EXPECT_THAT(managed.list_managed_files(), UnorderedElementsAre("stuck.idx"));
}

TEST(ManagedPathsTest, GarbageCollectionNeverDeletesOutsideTheIndex) {
  MmapDirectory outside = *MmapDirectory::create_from_tempdir();
  MmapDirectory mmap = *MmapDirectory::create_from_tempdir();
  const auto victim = outside.root_path() / "victim";
  std::ofstream(victim) << "not the index's";
  std::filesystem::create_directory(mmap.root_path() / "sub");
  std::ofstream(mmap.root_path() / "sub" / "inner") << "x";
  std::ofstream(mmap.root_path() / "dead.idx") << "x";
  // The two temporary folders are taken to be siblings: up one level from the index, then down
  // into the other folder by its name.
  const std::string relative = "../" + outside.root_path().filename().native() + "/victim";
  // Covers an absolute path, climbing paths with and without a detour, a nested file, the two
  // special folder names and the empty name. Only dead.idx is a plain file name.
  const nlohmann::json entries = {victim.native(), relative, "sub/../" + relative, "sub/inner", "..", ".", "",
                                  "dead.idx"};
  // Planted through the lower directory, as registration would have skipped the bad names.
  ASSERT_TRUE(mmap.atomic_write(".managed.json", bytes_of(entries.dump())).has_value());

  std::vector<std::string> errors;
  // At level "error" the info lines that collection writes are left out, so `errors` holds just
  // the report made by `wrap`. Sink and level are process-wide and are reset before the checks,
  // which may leave the test early.
  log::configure("error");
  log::set_sink([&](log::Level, std::string_view, std::string_view message) { errors.emplace_back(message); });
  auto managed = ManagedDirectory::wrap(mmap.box_clone());
  ASSERT_TRUE(managed.has_value());
  auto first = managed->garbage_collect([] { return std::unordered_set<std::string>{}; });
  // The second run shows that the rejected names neither come back as candidates nor are reported
  // again.
  auto second = managed->garbage_collect([] { return std::unordered_set<std::string>{}; });
  log::set_sink(nullptr);
  log::configure("");

  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(first->deleted_files, UnorderedElementsAre("dead.idx"));
  EXPECT_TRUE(first->failed_to_delete_files.empty());
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(std::filesystem::exists(mmap.root_path() / "sub" / "inner"));
  // dead.idx was collected, and the outside names were dropped on load, so nothing remains.
  EXPECT_TRUE(managed->list_managed_files().empty());
  // Reported once, as corrupt metadata naming the entries.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Data corrupted"));
  EXPECT_THAT(errors[0], HasSubstr("outside the index directory"));
  EXPECT_THAT(errors[0], HasSubstr(relative));
}

TEST(ManagedPathsTest, IndexFileNames) {
  // Leading or trailing dots are fine as long as the name is not exactly "." or "..".
  for (const char* good : {"meta.json", "a.idx", "..x", "x..", "caf\xC3\xA9"})
    EXPECT_TRUE(is_index_file_name(good)) << good;
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length: "a\0b"sv has three characters, whereas a plain C string
  // would end at "a", which is a valid name.
  for (std::string_view bad : {""sv, "."sv, ".."sv, "/etc/passwd"sv, "../x"sv, "a/b"sv, "a/"sv, "a\0b"sv}) {
    EXPECT_FALSE(is_index_file_name(bad)) << bad;
  }
}

// The list is formatted without the JSON library when it can be: the bytes
// must be the library's, in the set's own order, for every kind of name.
TEST(ManagedPathsTest, SerializedBytesAreTheJsonLibrarys) {
  // Builds the expected bytes with the library itself, walking the same set, so the comparison
  // also covers the order of the names.
  auto library = [](const ManagedPaths& paths) {
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& path : paths) array.push_back(path);
    std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  // Besides plain names the cases hold characters that JSON escapes and text outside ASCII. The
  // literal after \x01 is split because the following 'c' would otherwise be read as another hex
  // digit.
  const std::vector<ManagedPaths> cases = {
      {},
      {"meta.json"},
      {"meta.json", "0123456789abcdef0123456789abcdef.idx", "0123456789abcdef0123456789abcdef.store",
       "fedcba9876543210fedcba9876543210.term"},
      {"quote\"d", "back\\slash",
       "tab\tand\x01"
       "control",
       "del\x7f"},
      {"ascii.idx", "caf\xC3\xA9.idx", "later.pos"},     // valid UTF-8 after an ASCII name
      {"bad\xE9.idx", "ascii.idx", "\xF0\x9F\x98\x80"},  // invalid UTF-8 is replaced
  };
  for (const ManagedPaths& paths : cases) {
    EXPECT_EQ(serialize_managed_paths(paths), library(paths)) << paths.size();
    auto parsed = parse_managed_paths(serialize_managed_paths(paths));
    ASSERT_TRUE(parsed.has_value());
    // A name with a replaced byte cannot come back as it was, so the round trip is compared only
    // for sets whose names are all valid UTF-8.
    const bool valid_utf8 =
        std::ranges::all_of(paths, [](const std::string& path) { return utf8_lossy(bytes_of(path)) == path; });
    if (valid_utf8) {
      EXPECT_EQ(*parsed, paths);
    }
  }
}

TEST(ManagedPathsTest, CorruptManagedJsonIsDataCorruption) {
  struct Case {
    std::string content;
    const char* fragment;
  };
  // Each case fails at another stage: text that is not JSON, a top level that is no array, an
  // element that is no string, and empty content, which counts as a parse error and not as an
  // empty list.
  for (const Case& c : {Case{"not json", "parse error"}, Case{"{\"a\":1}", "expected a sequence"},
                        Case{"[\"a\",2]", "expected a path string"}, Case{"", "parse error"}}) {
    auto result = parse_managed_paths(bytes_of(c.content));
    ASSERT_FALSE(result.has_value()) << c.content;
    ASSERT_EQ(result.error().kind(), LumidexError::Kind::DataCorruption);
    const DataCorruption& corruption = result.error().data_corruption();
    // The parser gets only bytes, yet its error must name the managed file.
    EXPECT_EQ(corruption.filepath, std::filesystem::path(".managed.json"));
    EXPECT_THAT(corruption.comment, HasSubstr("Managed file cannot be deserialized: \""));
    EXPECT_THAT(corruption.comment, HasSubstr(c.fragment));
    EXPECT_TRUE(corruption.comment.ends_with(". "));
  }
  // Invalid UTF-8 is replaced, not rejected.
  std::string latin1 = "[\"caf\xE9\"]";
  // The lone byte E9 becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  auto lossy = parse_managed_paths(bytes_of(latin1));
  ASSERT_TRUE(lossy.has_value());
  EXPECT_THAT(*lossy, UnorderedElementsAre("caf\xEF\xBF\xBD"));
}

TEST(ManagedPathsTest, WrapFailsOnACorruptFile) {
  MmapDirectory mmap = *MmapDirectory::create_from_tempdir();
  // Valid JSON with an element of the wrong type; `wrap` must pass the parser's error on instead
  // of starting with an empty list.
  ASSERT_TRUE(mmap.atomic_write(".managed.json", bytes_of("[1]")).has_value());
  auto wrapped = ManagedDirectory::wrap(mmap.box_clone());
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().kind(), LumidexError::Kind::DataCorruption);
}

TEST(ManagedPathsTest, Utf8LossyKeepsValidTextAndReplacesEachBadByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A cut-off sequence gives one replacement. ED A0 80 would encode a surrogate, which UTF-8
  // forbids, and each of its three bytes is replaced separately, so 3 bytes become 9. The
  // four-byte character passes through unchanged.
  for (const Case& c :
       {Case{"plain", "plain"}, Case{"\xC3\xA9", "\xC3\xA9"}, Case{"\xC3", "\xEF\xBF\xBD"},
        Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, Case{"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"}}) {
    EXPECT_EQ(utf8_lossy(bytes_of(c.in)), c.out);
  }
}

}  // namespace
}  // namespace lumidex
