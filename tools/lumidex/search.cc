// lumidex search DIR FIELD PATTERN [--limit N] [--offset N] [--json]: the
// documents of the index in DIR whose FIELD holds a term the regular
// expression PATTERN matches as a whole, best first (all hits score alike, so
// in address order), skipping the first --offset, with their stored fields;
// then the number of hits. With --json each hit is one JSON line and the
// count goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/collector/top_docs.h"
#include "engine/query/regex/regex.h"
#include "engine/query/regex_query.h"
#include "engine/reader/index_reader.h"
#include "tools/lumidex/arguments.h"
#include "tools/lumidex/command.h"
#include "tools/lumidex/open_index.h"

namespace lumidex::tool {

namespace {

// Every hit a search returns is loaded and printed: a million is more than
// anyone reads, and bounds what one search holds in memory.
constexpr uint64_t MAX_LIMIT = 1'000'000;
constexpr uint64_t MAX_OFFSET = 1'000'000;

}  // namespace

int run_search(std::span<const std::string_view> args) {
  constexpr std::string_view WITH_VALUE[] = {"--limit", "--offset"};
  constexpr std::string_view FLAGS[] = {"--json"};
  Arguments parsed = Arguments::parse(args, WITH_VALUE, FLAGS);
  if (!parsed.error.empty()) return fail(parsed.error);
  if (parsed.positional.size() != 3) {
    return fail("usage: lumidex search DIR FIELD PATTERN [--limit N] [--offset N] [--json]");
  }
  size_t limit = 10, offset = 0;
  if (auto text = parsed.value("--limit")) {
    auto value = parse_in_range(*text, 1, MAX_LIMIT);
    if (!value) return fail("--limit needs a number from 1 to " + std::to_string(MAX_LIMIT));
    limit = *value;
  }
  if (auto text = parsed.value("--offset")) {
    auto value = parse_in_range(*text, 0, MAX_OFFSET);
    if (!value) return fail("--offset needs a number from 0 to " + std::to_string(MAX_OFFSET));
    offset = *value;
  }
  const bool json = parsed.has("--json");
  const std::string_view field_name = parsed.positional[1];
  const std::string_view pattern = parsed.positional[2];

  auto index = open_index(std::filesystem::path(parsed.positional[0]));
  if (!index) return fail(index.error());
  auto field = index->schema().get_field(field_name);
  if (!field) return fail("the index has no field '" + std::string(field_name) + "'");
  // Built here rather than by RegexQuery::from_pattern, which keeps no reason
  // for a bad pattern; the query then runs this very automaton.
  auto regex = Regex::with_size_limit(Regex::DEFAULT_SIZE_LIMIT, pattern);
  if (!regex) return fail("invalid pattern '" + std::string(pattern) + "': " + regex.error().display());
  const RegexQuery query(std::make_shared<const Regex>(*std::move(regex)), *field);
  auto reader = index->reader_builder().reload_policy(ReloadPolicy::Manual).num_searchers(1).try_into();
  if (!reader) return fail("cannot read the index: " + reader.error().display());
  auto searcher = reader->searcher();
  auto hits = searcher->search(query, TopDocs::with_limit(limit).and_offset(offset));
  if (!hits) return fail("search failed: " + hits.error().display());

  for (const auto& [score, address] : *hits) {
    auto doc = searcher->doc(address);
    if (!doc) return fail("cannot load document " + address.debug() + ": " + doc.error().display());
    const std::string stored = searcher->schema().to_json(*doc);
    if (json) {
      nlohmann::ordered_json line = {{"score", score},
                                     {"segment_ord", address.segment_ord},
                                     {"doc_id", address.doc_id},
                                     {"doc", nlohmann::ordered_json::parse(stored)}};
      std::puts(line.dump().c_str());
    } else {
      std::printf("%g (%u, %u) %s\n", double{score}, address.segment_ord, address.doc_id, stored.c_str());
    }
  }
  std::fprintf(json ? stderr : stdout, "%zu hits\n", hits->size());
#ifdef LUMIDEX_TOOL_QUICK_EXIT
  // Done: the process ends without taking the reader apart. Unmapping the
  // index's files one by one (28 for four segments) cost about a fifth of a
  // whole search's CPU time, while the kernel drops every mapping at once
  // when the process ends. Builds with sanitizers return instead, so the
  // leak checker still sees what the search left behind.
  std::fflush(nullptr);
  std::_Exit(EXIT_OK);
#else
  return EXIT_OK;
#endif
}

}  // namespace lumidex::tool
