#include "engine/common/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace lumidex::log {
namespace {

struct Restore {
  ~Restore() {
    set_sink(nullptr);
    configure("");
  }
};

// A disabled level is answered without the logger's lock: here another thread
// holds it (its sink is blocked) while the check runs.
TEST(Log, DisabledLevelTakesNoLock) {
  Restore restore;
  configure("error");
  std::latch in_sink(1), release(1);
  set_sink([&](Level, std::string_view, std::string_view) {
    in_sink.count_down();
    release.wait();
  });
  std::jthread writer([] { LUMIDEX_ERROR("lumidex::test", "held"); });
  in_sink.wait();
  auto check = std::async(std::launch::async, [] { return enabled(Level::Debug, "lumidex::test"); });
  const bool answered = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.count_down();
  EXPECT_TRUE(answered) << "checking a disabled level waited for the logger's lock";
  EXPECT_FALSE(check.get());
}

}  // namespace
}  // namespace lumidex::log
