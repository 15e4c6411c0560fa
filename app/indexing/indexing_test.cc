#include "app/indexing/indexing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>

#include "app/base/bounded_queue.h"

namespace quarvix {
namespace {

using s3client::S3Object;

S3Object bucket_record(const std::string& name) { return {name, name, 0, {}, "bucket"}; }
S3Object object_record(const std::string& bucket, const std::string& key) { return {key, bucket, 0, {}, "object"}; }

using s3client::S3Error;
using s3client::S3Result;

// Buckets and their objects held in memory. A bucket named in `failing`
// reports its error after the objects of the pages before the failing one,
// as the S3 listing does; `list_error` fails the bucket list itself.
class FakeListing : public Listing {
 public:
  S3Result<std::vector<S3Object>> buckets(const std::string&, std::stop_token) override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<S3Object> records;
    for (const auto& [name, keys] : content) records.push_back(bucket_record(name));
    return records;
  }
  S3Result<void> objects(const std::string& bucket, const std::string&, std::stop_token stop,
                         const std::function<void(S3Object&&)>& on_object) override {
    const auto& keys = content.at(bucket);
    const auto failure = failing.find(bucket);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i % page_size == 0 && stop.stop_requested()) return {};  // no further page
      if (failure != failing.end() && static_cast<int>(i / page_size) + 1 == failure->second.page) break;
      on_object(object_record(bucket, keys[i]));
      ++listed;
      if (after_each) after_each(listed);
    }
    if (failure != failing.end()) return std::unexpected(failure->second);
    return {};
  }

  std::expected<void, std::string> prepare_inventory(const std::string&, std::stop_token) override {
    if (settings_error) return std::unexpected(*settings_error);
    return {};
  }
  InventoryLookup inventory(const std::string& bucket, const std::string&, std::stop_token) override {
    ++lookups;
    const auto found = reports.find(bucket);
    return found == reports.end() ? InventoryLookup{} : found->second.lookup;
  }
  std::expected<InventoryReadStats, std::string> read_inventory(const std::string& bucket, const std::string&,
                                                                std::stop_token,
                                                                const std::function<void(S3Object&&)>& on_row,
                                                                const std::function<void()>& on_file_end) override {
    const Report& report = reports.at(bucket);
    InventoryReadStats stats{0, report.skipped_rows, 0};
    for (const auto& file : report.files) {
      for (const auto& key : file) {
        if (report.fails_after == stats.rows) return std::unexpected(*report.error);
        on_row(object_record(bucket, key));
        ++stats.rows;
      }
      on_file_end();
      ++stats.files;
    }
    if (report.error && report.error_in_stats) {
      stats.failure = *report.error;
      return stats;
    }
    if (report.error) return std::unexpected(*report.error);
    return stats;
  }

  // A bucket's report: its files' keys; `error` ends the read after
  // `fails_after` rows, or once all are read when that is none.
  struct Report {
    InventoryLookup lookup;
    std::vector<std::vector<std::string>> files;
    uint64_t skipped_rows = 0;
    std::optional<std::string> error;
    std::optional<uint64_t> fails_after;
    bool error_in_stats = false;  // the reader says it with its stats
  };

  std::map<std::string, std::vector<std::string>> content;
  std::map<std::string, Report> reports;
  std::optional<std::string> settings_error;
  std::atomic<int> lookups = 0;
  std::map<std::string, S3Error> failing;  // bucket -> its error (with the page that fails)
  std::optional<S3Error> list_error;
  size_t page_size = 1000;
  std::atomic<size_t> listed = 0;
  std::function<void(size_t)> after_each;
};

// Records every call; `on_add` may hold an add back.
class RecordingManager : public SearchManager {
 public:
  lumidex::Result<void> delete_all_documents() override {
    log("delete");
    return {};
  }
  lumidex::Result<void> add_document(const S3Object& record) override {
    if (on_add) on_add(record);
    log(record.ftype + " " + record.name);
    if (fail_adds) return std::unexpected(lumidex::LumidexError::system_error("disk full"));
    return {};
  }
  // One line per batch: its records, as "batch k0 k1 ...".
  lumidex::Result<void> add_documents(std::span<const S3Object> records) override {
    std::string line = "batch";
    for (const auto& record : records) line += " " + record.name;
    log(std::move(line));
    if (fail_adds) return std::unexpected(lumidex::LumidexError::system_error("disk full"));
    return {};
  }
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override {
    log("search " + std::string(query));
    return std::vector<File>{};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::function<void(const S3Object&)> on_add;
  bool fail_adds = false;

 private:
  void log(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;  // guards `calls_`
  std::vector<std::string> calls_;
};

struct RunWatch {
  std::promise<bool> done;
  std::mutex mutex;  // guards `progress`
  std::vector<IndexingProgress> progress;
  IndexingOutcome outcome;  // written before `done` is set

  IndexingJob::ProgressFn on_progress() {
    return [this](const IndexingProgress& p) {
      std::lock_guard lock(mutex);
      progress.push_back(p);
    };
  }
  IndexingJob::DoneFn on_done() {
    return [this](bool stopped, const IndexingOutcome& end) {
      outcome = end;
      done.set_value(stopped);
    };
  }
};

std::vector<std::string> keys(const std::string& prefix, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(IndexingJob, AddsEveryBucketThenItsObjectsInListingOrder) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"alpha", keys("a", 2500)}, {"beta", {}}, {"gamma", {"g/1", "g/2"}}};
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  // A small queue: the listing must wait for indexing many times over.
  IndexingJob job(listing, {.queue_capacity = 7, .progress_interval = std::chrono::milliseconds(0)});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());

  std::vector<std::string> expected = {"delete", "bucket alpha"};
  for (const auto& key : keys("a", 2500)) expected.push_back("object " + key);
  expected.insert(expected.end(), {"bucket beta", "bucket gamma", "object g/1", "object g/2"});
  EXPECT_EQ(calls.calls(), expected);
  EXPECT_FALSE(job.running());
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.back(), (IndexingProgress{3, 3, 2502, "gamma"}));
  EXPECT_EQ(to_json_text(run.progress.back()),
            R"({"buckets_done":3,"buckets_total":3,"objects":2502,"bucket":"gamma"})");
}

TEST(IndexingJob, ListsTheNextPageWhileIndexingTheCurrentOne) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 1500)}};
  std::promise<void> listed_ahead;
  listing->after_each = [&](size_t n) {
    if (n == 1500) listed_ahead.set_value();
  };
  auto manager = std::make_unique<RecordingManager>();
  auto ahead = listed_ahead.get_future().share();
  std::atomic<bool> overlapped = false;
  // The first object's addition waits until the listing has delivered the
  // whole bucket (both pages): only a listing that runs ahead gets there.
  manager->on_add = [&](const S3Object& record) {
    if (record.name == "k0") overlapped = ahead.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  EXPECT_TRUE(overlapped);
}

TEST(IndexingJob, SearchesAreAnsweredWhileARunIsInProgressAndASecondRunIsRefused) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", keys("k", 50)}};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> reached;
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [&](const S3Object& record) {
    if (record.name == "k10") {
      reached.set_value();
      released.wait();
    }
  };
  auto& calls = *manager;
  auto& recording = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  reached.get_future().wait();
  // The run holds the lock inside one add only; between adds a search gets
  // it. Here the add of k10 is held back, so the search waits for it alone.
  auto search = std::async(std::launch::async, [&] { return holder.lock()->search_regexmatch("k"); });
  EXPECT_TRUE(job.running());
  EXPECT_FALSE(job.start(holder, "default", nullptr, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the search is waiting for its turn
  release.set_value();
  EXPECT_TRUE(search.get().has_value());
  run.done.get_future().get();
  const auto log = calls.calls();
  const auto at = std::find(log.begin(), log.end(), "search k");
  ASSERT_NE(at, log.end());
  // Right after the record it waited for: the lock is handed over in turn.
  ASSERT_GT(at - log.begin(), 0);
  EXPECT_EQ(*(at - 1), "object k10");
  // Once the run has ended a new one starts.
  recording.on_add = nullptr;
  RunWatch again;
  ASSERT_TRUE(job.start(holder, "default", again.on_progress(), again.on_done()));
  again.done.get_future().get();
}

TEST(IndexingJob, ProgressIsThrottledAndAlwaysEndsWithTheTotals) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 400)}, {"b", keys("m", 400)}};
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [](const S3Object&) { std::this_thread::sleep_for(std::chrono::microseconds(2500)); };
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 2000, .progress_interval = std::chrono::milliseconds(100)});
  RunWatch run;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // At most one report per 100 ms, plus the last one.
  EXPECT_LE(run.progress.size(), static_cast<size_t>(seconds * 10) + 2) << seconds;
  EXPECT_GE(run.progress.size(), 2u);
  EXPECT_EQ(run.progress.back(), (IndexingProgress{2, 2, 800, "b"}));
  for (size_t i = 1; i < run.progress.size(); ++i) {
    EXPECT_GE(run.progress[i].objects, run.progress[i - 1].objects);
  }
}

TEST(IndexingJob, FailedCommitsAreReportedOnceAndIndexingGoesOn) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 5)}};
  auto manager = std::make_unique<RecordingManager>();
  manager->fail_adds = true;
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to commit a: SystemError(\"disk full\")\nFailed to commit 6 records in all\n");
  EXPECT_EQ(calls.calls().size(), 7u);  // the deletion and all six records
  EXPECT_EQ(run.progress.back(), (IndexingProgress{1, 1, 5, "a"}));
  EXPECT_EQ(run.outcome.commit_error, "Failed to commit a: SystemError(\"disk full\") (6 records failed in all)");
  EXPECT_TRUE(run.outcome.finished_at.has_value());
}

S3Error denied(int page) {
  S3Error error = S3Error::service(403, "AccessDenied", "Access Denied");
  error.page = page;
  return error;
}

// The bucket list refused: nothing is deleted or added (the previous index
// stays as it was and searchable), and the outcome says why, with no time of
// indexing.
TEST(IndexingOutcome, AFailedBucketListLeavesTheIndexAlone) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 3)}};
  listing->list_error = S3Error::service(403, "InvalidAccessKeyId", "The AWS Access Key Id does not exist.");
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(run.outcome,
            (IndexingOutcome{std::nullopt, 0, {}, "InvalidAccessKeyId: The AWS Access Key Id does not exist.", ""}));
  EXPECT_EQ(to_json_text(run.outcome),
            R"({"finished_at":null,"buckets_total":0,"buckets_failed":[],)"
            R"("list_error":"InvalidAccessKeyId: The AWS Access Key Id does not exist.","commit_error":""})");
}

// Buckets refused on their first or a later page are named with that page;
// what was listed before the failure and every other bucket are indexed.
TEST(IndexingOutcome, BucketsWhoseListingFailedAreNamedWithThePage) {
  auto listing = std::make_shared<FakeListing>();
  listing->page_size = 2;
  listing->content = {{"acme-logs", keys("l", 5)}, {"open", keys("o", 3)}, {"secret", keys("s", 4)}};
  listing->failing = {{"acme-logs", denied(2)}, {"secret", denied(1)}};
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 3, .progress_interval = std::chrono::milliseconds(0)});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  ASSERT_FALSE(run.done.get_future().get());
  EXPECT_EQ(calls.calls(),
            (std::vector<std::string>{"delete", "bucket acme-logs", "object l0", "object l1", "bucket open",
                                      "object o0", "object o1", "object o2", "bucket secret"}));
  EXPECT_EQ(run.outcome.buckets_total, 3u);
  EXPECT_EQ(run.outcome.buckets_failed, (std::vector<BucketFailure>{{"acme-logs", 2, "AccessDenied: Access Denied"},
                                                                    {"secret", 1, "AccessDenied: Access Denied"}}));
  EXPECT_EQ(run.outcome.list_error, "");
  ASSERT_TRUE(run.outcome.finished_at.has_value());
  const std::string json = to_json_text(run.outcome);
  EXPECT_THAT(json, ::testing::HasSubstr(
                        R"("buckets_total":3,"buckets_failed":[{"bucket":"acme-logs","page":2,"reason":"AccessDenied: )"
                        R"(Access Denied"},{"bucket":"secret","page":1,"reason":"AccessDenied: Access Denied"}],)"
                        R"("list_error":"","commit_error":""})"));
  EXPECT_EQ(run.progress.back(), (IndexingProgress{3, 3, 5, "secret"}));
}

// Searches that reach a holder closed at the end of the program, and a run
// that does, are refused without touching the gone search manager.
TEST(SearchManagerHolder, AClosedHolderGivesEmptyGuards) {
  SearchManagerHolder holder(std::make_unique<RecordingManager>());
  EXPECT_TRUE(static_cast<bool>(holder.lock()));
  holder.close();
  holder.close();  // idempotent
  auto guard = holder.lock();
  EXPECT_FALSE(static_cast<bool>(guard));
}

TEST(SearchManagerHolderDeathTest, UsingTheManagerOfAClosedHolderStops) {
  SearchManagerHolder holder(std::make_unique<RecordingManager>());
  holder.close();
  EXPECT_DEATH((void)holder.lock()->search_regexmatch("x"), "used the search manager of a closed SearchManagerHolder");
}

TEST(IndexingJob, StopEndsListingAndIndexingAndRefusesLaterRuns) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", keys("k", 100000)}, {"b", keys("m", 10)}};
  listing->page_size = 100;
  std::promise<void> reached;
  auto manager = std::make_unique<RecordingManager>();
  manager->on_add = [&](const S3Object& record) {
    if (record.name == "k100") reached.set_value();
  };
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, {.queue_capacity = 50});
  RunWatch run;
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  reached.get_future().wait();
  job.stop();
  EXPECT_FALSE(job.running());
  auto done = run.done.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // The listing stopped within the queue and a page or so of where indexing
  // stopped (which depends on how soon this thread got to stop() after k100).
  const auto log = calls.calls();
  const auto added = static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [](const std::string& call) { return call.starts_with("object "); }));
  EXPECT_LE(listing->listed.load(), added + 50 + 2 * 100);
  EXPECT_EQ(std::count(log.begin(), log.end(), "bucket b"), 0);
  EXPECT_FALSE(job.start(holder, "default", nullptr, nullptr));
  job.stop();  // idempotent
}

InventoryLookup report_of(std::string date, bool stale = false) {
  return InventoryLookup{InventoryReportInfo{std::move(date), stale}, ""};
}

struct RunResult {
  std::vector<std::string> calls;
  std::vector<IndexingProgress> progress;
  IndexingOutcome outcome;
};

RunResult run_over(std::shared_ptr<FakeListing> listing,
                   IndexingOptions options = {.queue_capacity = 3, .progress_interval = {}}) {
  auto manager = std::make_unique<RecordingManager>();
  auto& calls = *manager;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing, options);
  RunWatch run;
  EXPECT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  EXPECT_FALSE(run.done.get_future().get());
  return {calls.calls(), run.progress, run.outcome};
}

// A bucket with a report is read from it in batches of one commit each (a
// report file, or `inventory_batch` records, whichever ends first); a bucket
// without one is listed record by record, in the same run.
TEST(IndexingInventory, ReportsAreAddedInBatchesAndOtherBucketsListed) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"huge", {}}, {"small", {"s0", "s1"}}};
  listing->reports["huge"] = {report_of("2026-12-15"), {{"a", "b", "c", "d", "e"}, {"f"}}, 2, {}, {}};
  IndexingOptions options{.queue_capacity = 2, .progress_interval = {}, .inventory_batch = 2};
  const RunResult run = run_over(listing, options);
  EXPECT_EQ(run.calls, (std::vector<std::string>{"delete", "bucket huge", "batch a b", "batch c d", "batch e",
                                                 "batch f", "bucket small", "object s0", "object s1"}));
  EXPECT_EQ(run.outcome.inventory, (std::vector<InventoryRead>{{"huge", "2026-12-15", false, 6, 2}}));
  EXPECT_TRUE(run.outcome.inventory_notes.empty());
  // The report's date goes with the bucket read from it, and with no other.
  bool dated = false;
  for (const auto& progress : run.progress) {
    if (progress.bucket == "huge" && progress.objects > 0) {
      EXPECT_EQ(progress.inventory_date, "2026-12-15");
      dated = true;
    }
    if (progress.bucket == "small") {
      EXPECT_EQ(progress.inventory_date, std::nullopt);
    }
  }
  EXPECT_TRUE(dated);
  EXPECT_EQ(run.progress.back(), (IndexingProgress{2, 2, 8, "small"}));
  EXPECT_EQ(to_json_text(IndexingProgress{0, 2, 4, "huge", "2026-12-15"}),
            R"({"buckets_done":0,"buckets_total":2,"objects":4,"bucket":"huge","inventory_date":"2026-12-15"})");
  EXPECT_THAT(to_json_text(run.outcome),
              ::testing::EndsWith(R"("list_error":"","commit_error":"","inventory":[{"bucket":"huge",)"
                                  R"("date":"2026-12-15","stale":false,"objects":6,"skipped_rows":2}]})"));
}

// What goes wrong with a report is one note; the bucket is listed instead
// unless rows of the report were already added (listing would add them twice).
TEST(IndexingInventory, AReportThatCannotBeUsedIsANoteAndTheBucketIsListed) {
  struct Case {
    const char* name;
    FakeListing::Report report;
    std::vector<std::string> calls;  // after "delete", "bucket b"
    std::vector<InventoryRead> read;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"another format",
       {{std::nullopt, "the report is ORC; only CSV reports are read"}, {}, 0, {}, {}},
       {"object l0", "object l1"},
       {},
       "the report is ORC; only CSV reports are read; the bucket is listed instead"},
      {"a checksum that does not match",
       {report_of("2026-12-01"), {{"r0", "r1"}}, 0, "data/1.csv.gz: MD5 does not match", 0},
       {"object l0", "object l1"},
       {},
       "data/1.csv.gz: MD5 does not match; the bucket is listed instead"},
      {"a read that fails after rows were added",
       {report_of("2026-12-01", true), {{"r0", "r1"}, {"r2"}}, 0, "data/2.csv.gz: truncated", 2},
       {"batch r0 r1"},
       {{"b", "2026-12-01", true, 2, 0}},
       "data/2.csv.gz: truncated; the 2 objects read before it are indexed"},
      {"a reader that ends early with its stats",
       {report_of("2026-12-01"), {{"r0"}}, 1, "spool file lost", {}, true},
       {"batch r0"},
       {{"b", "2026-12-01", false, 1, 1}},
       "spool file lost; the 1 objects read before it are indexed"},
      {"no report at all", {InventoryLookup{}, {}, 0, {}, {}}, {"object l0", "object l1"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listing = std::make_shared<FakeListing>();
    listing->content = {{"b", {"l0", "l1"}}};
    listing->reports["b"] = c.report;
    const RunResult run = run_over(listing);
    std::vector<std::string> expected = {"delete", "bucket b"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(run.calls, expected);
    EXPECT_EQ(run.outcome.inventory, c.read);
    if (c.note.empty()) {
      EXPECT_TRUE(run.outcome.inventory_notes.empty());
      EXPECT_EQ(to_json_text(run.outcome).find("inventory"), std::string::npos);
    } else {
      EXPECT_EQ(run.outcome.inventory_notes, (std::vector<InventoryNote>{{"b", c.note}}));
    }
    // A bucket listed after its report fell back shows no report date at the end.
    EXPECT_EQ(run.progress.back().inventory_date, c.read.empty() ? std::nullopt : std::optional(c.read[0].date));
  }
}

// Settings that cannot be read are said once; no report is looked for and
// every bucket is listed.
TEST(IndexingInventory, UnreadableSettingsListEveryBucket) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"a", {"a0"}}, {"b", {"b0"}}};
  listing->reports["a"] = {report_of("2026-12-15"), {{"r0"}}, 0, {}, {}};
  listing->settings_error = "inventory.json line 3: not JSON";
  const RunResult run = run_over(listing);
  EXPECT_EQ(run.calls, (std::vector<std::string>{"delete", "bucket a", "object a0", "bucket b", "object b0"}));
  EXPECT_EQ(listing->lookups.load(), 0);
  EXPECT_EQ(run.outcome.inventory_notes,
            (std::vector<InventoryNote>{{"", "inventory.json line 3: not JSON; every bucket is listed"}}));
  EXPECT_THAT(to_json_text(run.outcome),
              ::testing::EndsWith(R"("inventory_notes":[{"bucket":"","note":"inventory.json line 3: not JSON; )"
                                  R"(every bucket is listed"}]})"));
}

// A failing batch commit counts each of its records once.
TEST(IndexingInventory, AFailedBatchCountsItsRecords) {
  auto listing = std::make_shared<FakeListing>();
  listing->content = {{"b", {}}};
  listing->reports["b"] = {report_of("2026-12-15"), {{"r0", "r1", "r2"}}, 0, {}, {}};
  auto manager = std::make_unique<RecordingManager>();
  manager->fail_adds = true;
  SearchManagerHolder holder(std::move(manager));
  IndexingJob job(listing);
  RunWatch run;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(job.start(holder, "default", run.on_progress(), run.on_done()));
  run.done.get_future().get();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.outcome.commit_error, "Failed to commit b: SystemError(\"disk full\") (4 records failed in all)");
}

TEST(BoundedQueue, KeepsOrderBlocksWhenFullAndReleasesBothSidesOnClose) {
  BoundedQueue<int> queue(2);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.push(i));
    queue.close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(queue.pop(), i);
  EXPECT_EQ(queue.pop(), std::nullopt);
  producer.join();
  EXPECT_FALSE(queue.push(7));

  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.push(1));
  std::thread blocked([&] { EXPECT_FALSE(full.push(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  full.abandon();
  blocked.join();
  EXPECT_EQ(full.pop(), std::nullopt);
}

}  // namespace
}  // namespace quarvix
