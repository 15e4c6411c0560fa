/*
 * Exercises the start-up steps without a window, by passing setup an application handle that keeps
 * its listeners and emissions in memory. Fatal paths run as death tests, which match the message
 * the program leaves on standard error. The remaining tests cover the index a new search manager
 * starts with and the characters allowed in event names.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/event_name.h"
#include "app/searchmanager/searchmanager.h"

namespace quarvix {
namespace {

using ::testing::HasSubstr;

// Delivers events synchronously inside emit_all, so a listener that setup left behind would have
// printed by the time the call returns.
class FakeApp : public AppHandle {
 public:
  EmitResult emit_all(std::string_view event, const Json& payload) override {
    // Fails before anything is recorded or delivered, as if no window could be reached.
    if (fail) return std::unexpected(std::string("no window"));
    emitted.emplace_back(event, payload);
    for (auto& [id, entry] : listeners) {
      if (entry.first == event) entry.second(Event{std::string(event), payload});
    }
    return {};
  }
  ListenerId listen(std::string_view event, EventHandler handler) override {
    // This list keeps the name after unlisten, which lets a test tell a removed listener from one
    // that was never registered.
    listened.emplace_back(event);
    listeners.emplace(next_id, std::pair{std::string(event), std::move(handler)});
    return next_id++;
  }
  void unlisten(ListenerId id) override { listeners.erase(id); }

  bool fail = false;
  ListenerId next_id = 1;
  std::vector<std::string> listened;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners;
  std::vector<std::pair<std::string, Json>> emitted;
};

TEST(Setup, RemovesItsListenerAndGreetsAllWindows) {
  FakeApp app;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(setup(app).has_value());
  // The page emitting "event-name" later reaches no listener: nothing printed.
  ASSERT_TRUE(app.emit_all("event-name", Json("hello")).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(app.listened, std::vector<std::string>{"event-name"});
  EXPECT_TRUE(app.listeners.empty());
  // The greeting from setup comes first, followed by the "hello" this test emitted itself.
  ASSERT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(app.emitted[0].first, "search_finish");
  EXPECT_EQ(to_json_text(app.emitted[0].second), R"({"message":"Quarvix is ready!"})");
  EXPECT_EQ(GREETING.size(), 17u);
}

TEST(Setup, FailedGreetingIsFatal) {
  FakeApp app;
  app.fail = true;
  // The statement runs in a child process, so the panic does not end the test program.
  EXPECT_DEATH((void)setup(app), HasSubstr("failed to emit event search_finish: no window"));
}

TEST(Setup, EventNameLineShowsThePayloadsDiagnosticForm) {
  // The inner quotes come out escaped, which shows that the text is printed in quoted form and not
  // raw.
  EXPECT_EQ(event_name_line({"event-name", Json("a \"b\"")}), R"(got event-name with payload Some("a \"b\""))");
  EXPECT_EQ(event_name_line({"event-name", Json{{"message", "x"}}}),
            R"(got event-name with payload Some("{\"message\":\"x\"}"))");
  EXPECT_EQ(event_name_line({"event-name", std::nullopt}), "got event-name with payload None");
}

TEST(Startup, FailedSearchManagerCreationEndsTheProgram) {
  const SearchManagerFactory failing = [] {
    return lumidex::Result<std::unique_ptr<SearchManager>>(
        std::unexpected(lumidex::LumidexError::system_error("no temporary directory")));
  };
  EXPECT_DEATH(initialize_search_manager(failing),
               HasSubstr("Failed to initialize: SystemError(\"no temporary directory\")"));
}

TEST(Startup, ThisBuildStartsWithAnEmptyIndex) {
  auto manager = initialize_search_manager(intialize);
  ASSERT_NE(manager, nullptr);
  // An empty pattern would match any entry, so an empty result means that the index holds nothing.
  auto found = manager->search_regexmatch("");
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_TRUE(found->empty());
}

TEST(EventName, AllowedCharacters) {
  for (const char* name : {"search::complete", "config::s3profiles", "search_finish", "event-name", "a/b", "A9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // The bytes C3 A9 encode an accented letter: being a letter is not enough, it must be ASCII.
  for (const char* name : {"search complete", "a.b", "caf\xC3\xA9", "a*", "a\n"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
  EXPECT_DEATH(check_event_name("a.b"), HasSubstr("Event name must include only alphanumeric characters"));
}

}  // namespace
}  // namespace quarvix
