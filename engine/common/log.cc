/*
 * Decides which log lines pass and where they go. The first use of state() reads the directives
 * from the environment, and configure can replace them later. Callers ask enabled first and then
 * call write, which does no level check of its own. Rules and sink share one mutex.
 */
#include "engine/common/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lumidex::log {
namespace {

struct Rule {
  std::string target;  // empty: the default level
  int level = 0;       // 0: off
};

// An unknown word counts as 0, so a misspelled level switches its target off.
int parse_level(std::string_view word) {
  if (word == "error") return 1;
  if (word == "warning" || word == "warn") return 2;
  if (word == "info") return 3;
  if (word == "debug" || word == "trace") return 4;
  return 0;
}

struct State {
  std::mutex mutex;  // guards rules and sink
  std::vector<Rule> rules;
  // The highest level any rule lets through, readable without the lock so that
  // a disabled level costs one atomic load and never waits for a writer.
  std::atomic<int> max_level{0};
  Sink sink;
};

// REQUIRES: st.mutex is held (or `st` is not shared yet).
void parse_into(State& st, std::string_view directives) {
  st.rules.clear();
  int max_level = 0;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    std::string_view item = directives.substr(0, comma);
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    Rule rule;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      rule.target = std::string(item.substr(0, eq));
      rule.level = parse_level(item.substr(eq + 1));
    } else {
      rule.level = parse_level(item);
    }
    if (rule.level > max_level) max_level = rule.level;
    st.rules.push_back(std::move(rule));
  }
  // Relaxed order is enough: the value publishes no other data, and the rules are read under the
  // mutex.
  st.max_level.store(max_level, std::memory_order_relaxed);
}

// Never destroyed: threads may still log while the process exits.
State& state() {
  static State* s = [] {
    auto* st = new State;
    if (const char* env = std::getenv("LUMIDEX_LOG")) parse_into(*st, env);
    return st;
  }();
  return *s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warning: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "?";
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  State& st = state();
  if (static_cast<int>(level) > st.max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(st.mutex);
  int allowed = 0;
  size_t best = 0;
  bool matched = false;
  for (const Rule& rule : st.rules) {
    if (rule.target.empty()) {
      // A default counts until a target rule has matched, so its place in the list does not
      // matter.
      if (!matched) allowed = rule.level;
      continue;
    }
    // The "::" test keeps a rule for lumidex::store from applying to lumidex::stores.
    bool prefix = target.starts_with(rule.target) &&
                  (target.size() == rule.target.size() || target.substr(rule.target.size()).starts_with("::"));
    // The longest matching target wins: for lumidex::store::x, lumidex::store (14) beats lumidex
    // (7). With >=, the later of two equal targets wins.
    if (prefix && rule.target.size() >= best) {
      best = rule.target.size();
      allowed = rule.level;
      matched = true;
    }
  }
  return static_cast<int>(level) <= allowed;
}

void write(Level level, std::string_view target, std::string_view message) {
  State& st = state();
  // Held while the sink runs, so lines do not mix. A sink must not log or reconfigure from inside
  // its call: the mutex is not recursive.
  std::lock_guard lock(st.mutex);
  if (st.sink) {
    st.sink(level, target, message);
    return;
  }
  // A string_view need not end in a null byte, hence the explicit lengths.
  std::fprintf(stderr, "%s %.*s: %.*s\n", level_name(level), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

void configure(std::string_view directives) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  parse_into(st, directives);
}

void set_sink(Sink sink) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.sink = std::move(sink);
}

}  // namespace lumidex::log
