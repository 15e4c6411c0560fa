// The commands' threads under ThreadSanitizer: searches run one after another
// on the serial runner (as the shell runs them) while each hands its hits to
// an emitter thread of its own that waits for the previous one, and another
// thread reads what was emitted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/base/serial_runner.h"
#include "app/commands.h"
#include "app/fake_shell_test_util.h"
#include "app/indexing/indexing.h"

namespace quarvix {
namespace {

// Indexing is not exercised here; it lists nothing.
class NoListing : public Listing {
 public:
  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string&, std::stop_token) override {
    return std::vector<s3client::S3Object>{};
  }
  s3client::S3Result<ListedPage> page(const std::string&, const std::string&, const PageQuery&,
                                      std::stop_token) override {
    return ListedPage{};
  }
};

class CountingSearchManager : public SearchManager {
 public:
  lumidex::Result<void> delete_all_documents() override { return {}; }
  lumidex::Result<void> add_document(const s3client::S3Object&) override { return {}; }
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override {
    ++searches;  // under the holder's lock
    return std::vector<File>{{std::string(query), "bucket", 0, 0, "object"}};
  }
  int searches = 0;
};

TEST(CommandsConcurrency, SearchesOnTheRunnerWithEmitterThreads) {
  constexpr size_t kSearches = 40;
  auto window = std::make_shared<testing::FakeWindow>();
  ManagedState state;
  auto manager = std::make_unique<CountingSearchManager>();
  auto* counting = manager.get();
  state.manage(std::make_unique<SearchManagerHolder>(std::move(manager)));
  CommandContext context(std::make_shared<IndexingJob>(std::make_shared<NoListing>()));
  std::atomic<size_t> rejected{0};
  {
    SerialRunner runner("test-commands");
    std::jthread reader([&] {
      while (window->emitted().size() < kSearches / 2) std::this_thread::yield();
    });
    for (size_t i = 0; i < kSearches; ++i) {
      runner.post([&, i] {
        const Json args{{"query", "q" + std::to_string(i)}};
        dispatch_command(CommandRequest{"search", args, window, state,
                                        [&](CommandReply reply) {
                                          if (!reply) ++rejected;
                                        }},
                         context);
      });
    }
  }
  const auto emitted = window->wait_for(kSearches);
  EXPECT_EQ(rejected.load(), 0u);
  EXPECT_EQ(emitted.size(), kSearches);
  // Each emitter thread waits for the one before it: the answers come in the
  // order of the searches.
  for (size_t i = 0; i < emitted.size(); ++i) {
    EXPECT_EQ(emitted[i].event, "search::complete");
    EXPECT_EQ(emitted[i].payload.at("message").get<std::string>(),
              R"([{"name":"q)" + std::to_string(i) + R"(","bucket":"bucket","size":0,"mod_time":0,"ftype":"object"}])");
  }
  // The runner's thread has been joined: its writes are visible here.
  EXPECT_EQ(counting->searches, static_cast<int>(kSearches));
}

}  // namespace
}  // namespace quarvix
