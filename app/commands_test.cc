/*
 * Sends commands through dispatch_command against a fake window, search manager and listing, then
 * checks the replies, the events and their order. The fixture's invoke() turns the respond
 * callback into a blocking call, so a reply given by the indexing thread is tested like any other.
 * A search's answer is emitted on a thread of its own, after which the tests wait on the window
 * instead of reading it at once. Fatal paths run as death tests in a child process.
 */
#include "app/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/fake_shell_test_util.h"

namespace quarvix {
namespace {

using testing::Emitted;
using testing::FakeWindow;
using ::testing::HasSubstr;

// Logs its calls in order, so that a test can compare a whole run, and answers a search with
// `hits` whatever the query says, except for the one that fails.
class FakeSearchManager : public SearchManager {
 public:
  lumidex::Result<void> delete_all_documents() override {
    calls.push_back("delete_all_documents");
    return {};
  }
  lumidex::Result<void> add_document(const s3client::S3Object& record) override {
    calls.push_back("add " + record.name);
    return {};
  }
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override {
    calls.push_back("search " + std::string(query));
    // A lone "(" stands for a query that cannot be run; this error's debug text is what the search
    // command prints.
    if (query == "(") return std::unexpected(lumidex::LumidexError::invalid_argument("(.*"));
    return hits;
  }
  std::vector<std::string> calls;
  std::vector<File> hits;
};

// Lists one bucket with one object, for whichever profile it is asked.
class OneBucketListing : public Listing {
 public:
  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile, std::stop_token) override {
    std::lock_guard lock(mutex_);
    profiles.push_back(profile);
    return std::vector<s3client::S3Object>{{"docs", "docs", 0, {}, "bucket"}};
  }
  s3client::S3Result<ListedPage> page(const std::string& bucket, const std::string&, const PageQuery&,
                                      std::stop_token) override {
    // Runs before the page is returned: a hook that blocks here holds the run open after its
    // bucket has been listed.
    if (before_objects) before_objects();
    return ListedPage{{{"a.txt", bucket, 0, {}, "object"}}, false, std::nullopt};
  }
  std::function<void()> before_objects;
  // Copies under the lock, since buckets() writes the list from the indexing thread.
  std::vector<std::string> seen_profiles() {
    std::lock_guard lock(mutex_);
    return profiles;
  }

 private:
  std::mutex mutex_;  // guards `profiles`
  std::vector<std::string> profiles;
};

class CommandsTest : public ::testing::Test {
 protected:
  // The reply, once the command has given it (index_data answers from its own thread).
  CommandReply invoke(std::string_view command, const Json& args = Json::object()) {
    // The callback shares ownership of the promise, so a reply that comes after the ten-second
    // wait has given up still has a promise to set.
    auto reply = std::make_shared<std::promise<CommandReply>>();
    dispatch_command(CommandRequest{command, args, window_, state_, [reply](CommandReply r) { reply->set_value(r); }},
                     context_);
    auto answered = reply->get_future();
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return std::unexpected(std::string("no reply"));
    }
    return answered.get();
  }
  // Call it before a command that needs the search manager, and at most once in a test: state_
  // refuses a second holder as fatal. The holder owns the fake; the returned reference only looks
  // into it.
  FakeSearchManager& manage_fake() {
    auto fake = std::make_unique<FakeSearchManager>();
    auto* raw = fake.get();
    state_.manage(std::make_unique<SearchManagerHolder>(std::move(fake)));
    return *raw;
  }
  std::string message(const Emitted& e) { return e.payload.at("message").get<std::string>(); }

  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  ManagedState state_;
  std::shared_ptr<OneBucketListing> listing_ = std::make_shared<OneBucketListing>();
  // Declared after `listing_`, which its IndexingJob is built from, and before `indexing_`, which
  // refers into it. Members are initialised in this order.
  CommandContext context_{std::make_shared<IndexingJob>(listing_)};
  IndexingJob& indexing_ = *context_.indexing;
};

TEST_F(CommandsTest, PopulateProfilesEmitsTheProfilesAsJsonText) {
  // mkdtemp writes the generated name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/quarvix-commands-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/credentials";
  std::ofstream(path) << "[default]\n[work \"x\"]\n";
  setenv("AWS_SHARED_CREDENTIALS_FILE", path.c_str(), 1);
  ASSERT_EQ(invoke("populate_profiles"), Json(nullptr));
  // No credentials file at all: the empty list.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(invoke("populate_profiles"), Json(nullptr));
  unsetenv("AWS_SHARED_CREDENTIALS_FILE");

  const auto emitted = window_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "config::s3profiles");
  // The list is JSON text inside a JSON string, so quotes are escaped twice: the name `work "x"`
  // holds \" in the list and \\\" in the payload.
  EXPECT_EQ(to_json_text(emitted[0].payload),
            R"({"message":"[{\"name\":\"default\"},{\"name\":\"work \\\"x\\\"\"}]"})");
  EXPECT_EQ(message(emitted[1]), "[]");
}

TEST_F(CommandsTest, UnknownCommandIsRejectedByName) {
  // Names are compared with their case, so "Search" is not "search". An empty name still gives a
  // message, with two spaces where the name would be.
  EXPECT_EQ(invoke("Search"), std::unexpected(std::string("command Search not found")));
  EXPECT_EQ(invoke(""), std::unexpected(std::string("command  not found")));
  EXPECT_TRUE(window_->emitted().empty());
}

TEST_F(CommandsTest, SearchArgumentErrorsRunNothing) {
  auto& fake = manage_fake();
  // The empty object, the array and the key "Query" all count as a missing `query`; 5 and null are
  // found but rejected as not being strings.
  const Json bad_args[] = {Json::object(), Json{{"query", 5}}, Json{{"query", nullptr}}, Json::array(),
                           Json{{"Query", "x"}}};
  for (const auto& args : bad_args) {
    const auto reply = invoke("search", args);
    ASSERT_FALSE(reply.has_value()) << args.dump();
    EXPECT_THAT(reply.error(), HasSubstr("`query`")) << args.dump();
    EXPECT_THAT(reply.error(), HasSubstr("`search`")) << args.dump();
  }
  // Nothing was logged although a manager is present: the arguments are checked before the holder
  // is even looked up.
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(window_->emitted().empty());
}

TEST_F(CommandsTest, SearchEmitsHitsFromAnotherThread) {
  auto& fake = manage_fake();
  fake.hits = {{"2021/Report-final.pdf", "docs", 0, 0, "object"}};
  ASSERT_EQ(invoke("search", Json{{"query", "report"}}), Json(nullptr));
  // The reply does not wait for the emitter thread, so the event may still be on its way here.
  const auto emitted = window_->wait_for(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "search::complete");
  EXPECT_EQ(message(emitted[0]),
            R"([{"name":"2021/Report-final.pdf","bucket":"docs","size":0,"mod_time":0,"ftype":"object"}])");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"search report"});
}

TEST_F(CommandsTest, FailedQueryPrintsAndEmitsSearchError) {
  manage_fake();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(invoke("search", Json{{"query", "("}}), Json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to execute query: InvalidArgument(\"(.*\")\n");
  // No waiting needed: the command emits "search::error" itself before it replies.
  const auto emitted = window_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "search::error");
  EXPECT_EQ(message(emitted[0]), "Failed to execute query.");
}

TEST_F(CommandsTest, IndexDataRepliesWhenIndexingHasEndedAndReportsProgress) {
  auto& fake = manage_fake();
  unsetenv("ZANTRO_AWS_PROFILE");
  ASSERT_EQ(invoke("index_data"), Json(nullptr));
  setenv("ZANTRO_AWS_PROFILE", "work", 1);
  ASSERT_EQ(invoke("index_data"), Json(nullptr));
  // The byte 0xFF never occurs in valid UTF-8, so this value is passed over and the third run
  // lists "default" again.
  setenv("ZANTRO_AWS_PROFILE", "bad\xFF", 1);
  ASSERT_EQ(invoke("index_data"), Json(nullptr));
  unsetenv("ZANTRO_AWS_PROFILE");
  EXPECT_EQ(listing_->seen_profiles(), (std::vector<std::string>{"default", "work", "default"}));
  // The reply came after the last record: each run is whole.
  const std::vector<std::string> run = {"delete_all_documents", "add docs", "add a.txt"};
  std::vector<std::string> expected;
  // Every run starts by emptying the index, then adds the bucket's own record before its object;
  // three runs repeat those three calls.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), run.begin(), run.end());
  EXPECT_EQ(fake.calls, expected);
  // Each run ends with its last progress, then its outcome, then the end of
  // the run, before the reply.
  const auto emitted = window_->wait_for(9);
  // A run emits at least one progress report, one outcome and one status, so three runs give 9 or
  // more. Extra progress reports would shift positions from the front, hence the counting from the
  // back.
  ASSERT_GE(emitted.size(), 9u);
  const Emitted& progress = emitted[emitted.size() - 3];
  EXPECT_EQ(progress.event, "index::progress");
  EXPECT_EQ(message(progress), R"({"buckets_done":1,"buckets_total":1,"objects":1,"bucket":"docs","objects_per_s":0})");
  const Emitted& last_outcome = emitted[emitted.size() - 2];
  EXPECT_EQ(last_outcome.event, "index::outcome");
  const Json outcome = Json::parse(message(last_outcome));
  // The time differs from run to run, so only its type is checked.
  EXPECT_TRUE(outcome.at("finished_at").is_number_integer());
  EXPECT_EQ(outcome.at("buckets_total"), 1);
  EXPECT_EQ(outcome.at("buckets_failed"), Json::array());
  EXPECT_EQ(outcome.at("list_error"), "");
  EXPECT_EQ(outcome.at("commit_error"), "");
  EXPECT_EQ(emitted.back().event, "index::status");
  EXPECT_EQ(message(emitted.back()), R"({"running":false,"progress":null})");
  // Progress may be reported several times in a run, but these two events come once each: three
  // runs, three of each.
  for (const std::string_view event : {"index::outcome", "index::status"}) {
    EXPECT_EQ(std::count_if(emitted.begin(), emitted.end(), [&](const Emitted& e) { return e.event == event; }), 3)
        << event;
  }
}

// A search that reaches the holder after it was closed (queued while the
// window closed) is refused, not an assertion.
TEST_F(CommandsTest, SearchAfterTheHolderClosedIsRefused) {
  manage_fake();
  // From here on lock() yields no manager, so the command answers without running the query.
  state_.try_get<SearchManagerHolder>()->close();
  EXPECT_EQ(invoke("search", Json{{"query", "x"}}), std::unexpected(std::string(PROGRAM_CLOSING)));
  EXPECT_TRUE(window_->emitted().empty());
}

TEST_F(CommandsTest, ASecondIndexDataWhileOneRunsIsRefused) {
  auto& fake = manage_fake();
  std::promise<void> release;
  // share() makes the future copyable, which the std::function hook requires of its captures; a
  // plain std::future can only be moved.
  auto released = release.get_future().share();
  listing_->before_objects = [released] { released.wait(); };
  // invoke() blocks until the reply, and this reply comes only when the run ends, so the call
  // needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return invoke("index_data"); });
  // The first run is waiting in its listing; the second is refused at once.
  while (!indexing_.running()) std::this_thread::yield();
  EXPECT_EQ(invoke("index_data"), std::unexpected(std::string(INDEXING_IN_PROGRESS)));
  // Searches are answered meanwhile.
  EXPECT_EQ(invoke("search", Json{{"query", "x"}}), Json(nullptr));
  release.set_value();
  EXPECT_EQ(first.get(), Json(nullptr));
  // A single deletion shows that the refused command did not start a second run or empty the index
  // under the first.
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "delete_all_documents"), 1);
}

TEST_F(CommandsTest, IndexingStatusTellsAPageLoadedMidRunAndEveryPageHearsTheEnd) {
  manage_fake();
  ASSERT_EQ(invoke("indexing_status"), Json(nullptr));
  // The status is emitted before the reply, so it is already there.
  ASSERT_EQ(window_->emitted().size(), 1u);
  EXPECT_EQ(window_->emitted()[0].event, "index::status");
  EXPECT_EQ(message(window_->emitted()[0]), R"({"running":false,"progress":null})");

  std::promise<void> release;
  auto released = release.get_future().share();
  listing_->before_objects = [released] { released.wait(); };
  auto run = std::async(std::launch::async, [&] { return invoke("index_data"); });
  // The run has added its bucket, reported it, and waits in the listing.
  ASSERT_EQ(window_->wait_for(2).size(), 2u);
  ASSERT_EQ(invoke("indexing_status"), Json(nullptr));
  auto emitted = window_->wait_for(3);
  // Index 0 is the idle status from before the run; the run's first progress is at 1 and the
  // answer to the mid-run question at 2.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[1].event, "index::progress");
  EXPECT_EQ(emitted[2].event, "index::status");
  // The bucket's own record is not counted as an object, and the bucket is not done until its
  // listing has been read, so both counts are still 0.
  EXPECT_EQ(
      message(emitted[2]),
      R"({"running":true,"progress":{"buckets_done":0,"buckets_total":1,"objects":0,"bucket":"docs","objects_per_s":0}})");

  release.set_value();
  ASSERT_EQ(run.get(), Json(nullptr));
  // The end went out to every page before the reply, after the run's last
  // progress and its outcome: the last event by then.
  emitted = window_->emitted();
  // Three events came before the release; the run then adds at least a last progress, its outcome
  // and its end, which makes six.
  ASSERT_GE(emitted.size(), 6u);
  EXPECT_EQ(emitted.back().event, "index::status");
  EXPECT_EQ(message(emitted.back()), R"({"running":false,"progress":null})");
  EXPECT_EQ(emitted[emitted.size() - 2].event, "index::outcome");
  EXPECT_EQ(emitted[emitted.size() - 3].event, "index::progress");
  // The end of the run cleared the stored progress, so a page that asks now gets null and not the
  // last report.
  ASSERT_EQ(invoke("indexing_status"), Json(nullptr));
  EXPECT_EQ(message(window_->emitted().back()), R"({"running":false,"progress":null})");
}

// Takes its time over the first search answer, as an emitter thread that the
// scheduler leaves waiting would.
class SlowFirstAnswerWindow : public FakeWindow {
 public:
  EmitResult emit(std::string_view event, const Json& payload) const override {
    // exchange returns the old flag, so only the first "search::complete" sleeps. Testing the
    // event name first keeps other events from using up the flag.
    if (event == EVENT_SEARCH_COMPLETE && !slowed_.exchange(true)) {
      // Sleeps before the event is recorded: without the wait between emitters, the second answer
      // would overtake the first in this gap.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return FakeWindow::emit(event, payload);
  }

 private:
  // Mutable because emit() is const, atomic because emitters call it from their own threads.
  mutable std::atomic<bool> slowed_{false};
};

TEST_F(CommandsTest, AnOlderSearchsAnswerNeverArrivesAfterANewerOne) {
  auto& fake = manage_fake();
  // Swapped in before the first command, because invoke() passes the current `window_` with each
  // request.
  window_ = std::make_shared<SlowFirstAnswerWindow>();
  fake.hits = {{"older.txt", "docs", 0, 0, "object"}};
  ASSERT_EQ(invoke("search", Json{{"query", "o"}}), Json(nullptr));
  // The first answer was already turned into text before its reply, so changing `hits` now cannot
  // alter it.
  fake.hits = {{"newer.txt", "docs", 0, 0, "object"}};
  ASSERT_EQ(invoke("search", Json{{"query", "n"}}), Json(nullptr));
  // A failed query's error comes after them too.
  ASSERT_EQ(invoke("search", Json{{"query", "("}}), Json(nullptr));
  const auto emitted = window_->wait_for(3);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_THAT(message(emitted[0]), HasSubstr("older.txt"));
  EXPECT_THAT(message(emitted[1]), HasSubstr("newer.txt"));
  EXPECT_EQ(emitted[2].event, "search::error");
}

TEST_F(CommandsTest, MissingStateIsFatal) {
  // No manage_fake() here, so the holder lookup finds nothing and panics with the command's name.
  // The panic ends a child process, which is why a second one can follow.
  EXPECT_DEATH(invoke("index_data"), HasSubstr("`smholder` of command `index_data`"));
  EXPECT_DEATH(invoke("search", Json{{"query", "x"}}), HasSubstr("`smholder` of command `search`"));
}

TEST_F(CommandsTest, FailedEmissionIsFatal) {
  window_->fail = true;
  // This command emits on the dispatching thread and treats a refusal as fatal, unlike the emitter
  // thread of a search.
  EXPECT_DEATH(invoke("populate_profiles"), HasSubstr("failed to emit event config::s3profiles: window is gone"));
}

// Whether a thread of this process carries `name`.
bool thread_named(std::string_view name) {
  // Linux shows each thread of the process as a directory here, with the thread's name in its
  // `comm` file. "search-emitter" has 14 bytes, within the limit of 15, so it appears uncut.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(CommandsTest, FailedSearchCompleteEmissionEndsOnlyTheEmitterThread) {
  auto& fake = manage_fake();
  fake.hits = {{"a.txt", "docs", 0, 0, "object"}};
  window_->fail = true;
  // In a child process, so that a fault would not take the test binary down:
  // the emitter's refused emission must end that thread and nothing more.
  EXPECT_EXIT(
      {
        if (invoke("search", Json{{"query", "a"}}) != Json(nullptr)) std::_Exit(2);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (window_->refused() == 0 || thread_named("search-emitter")) {
          // Both loop conditions are needed: before the refusal the thread may not have named
          // itself yet, and after it the thread may still be running. The exit codes tell the
          // steps apart: 2 for the first reply, 3 for this wait, 4 for the later search.
          if (std::chrono::steady_clock::now() > deadline) std::_Exit(3);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The process goes on: another search still answers.
        window_->fail = false;
        if (invoke("search", Json{{"query", "a"}}) != Json(nullptr) || window_->wait_for(1).size() != 1) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), HasSubstr("failed to emit event search::complete: window is gone"));
}

TEST(SearchManagerHolder, PoisonedLockIsFatal) {
  class Throwing : public SearchManager {
    lumidex::Result<void> delete_all_documents() override { throw std::runtime_error("boom"); }
    lumidex::Result<void> add_document(const s3client::S3Object&) override { return {}; }
    lumidex::Result<std::vector<File>> search_regexmatch(std::string_view) override { return {}; }
  };
  SearchManagerHolder holder(std::make_unique<Throwing>());
  // The guard that lock() returns is a temporary that lives to the end of the expression, so the
  // exception unwinds through it while the lock is held. That is what poisons the lock for the
  // next caller.
  EXPECT_THROW((void)holder.lock()->delete_all_documents(), std::runtime_error);
  EXPECT_DEATH((void)holder.lock(), HasSubstr("the search manager lock is poisoned"));
}

TEST(ManagedState, SecondValueOfOneTypeIsFatal) {
  ManagedState state;
  // Values are kept by type: an int and a string sit side by side, a type never stored gives a
  // null pointer, and only a second int is fatal.
  state.manage(std::make_unique<int>(1));
  state.manage(std::make_unique<std::string>("x"));
  EXPECT_EQ(*state.try_get<int>(), 1);
  EXPECT_EQ(state.try_get<double>(), nullptr);
  EXPECT_DEATH(state.manage(std::make_unique<int>(2)), HasSubstr("is already being managed"));
}

}  // namespace
}  // namespace quarvix
