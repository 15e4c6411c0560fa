// lumidex merge DIR: merges every committed segment of the index in DIR into
// one and publishes it, then waits for any merge that follows.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/indexer/index_writer.h"
#include "tools/lumidex/arguments.h"
#include "tools/lumidex/command.h"
#include "tools/lumidex/open_index.h"

namespace lumidex::tool {
namespace {

constexpr uint64_t MEMORY = 50'000'000;

}  // namespace

int run_merge(std::span<const std::string_view> args) {
  Arguments parsed = Arguments::parse(args, {}, {});
  if (!parsed.error.empty()) return fail(parsed.error);
  if (parsed.positional.size() != 1) return fail("usage: lumidex merge DIR");
  const std::filesystem::path dir(parsed.positional[0]);
  auto index = open_index(dir);
  if (!index) return fail(index.error());
  // The writer holds the index's writer lock while the merge runs.
  auto writer = index->writer_with_num_threads(1, MEMORY);
  if (!writer) return fail("cannot open a writer on '" + dir.string() + "': " + writer.error().display());
  const SegmentUpdater& updater = writer->segment_updater();

  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.load_meta()->segments) ids.push_back(meta.id());
  if (ids.size() >= 2) {
    auto started = updater.merge(ids);
    if (!started) return fail("merge failed: " + started.error().display());
    auto merged = started->wait();
    if (!merged) return fail("merge failed: " + merged.error().display());
    std::fprintf(stderr, "%zu segments merged into one of %u documents\n", ids.size(), merged->max_doc());
  } else {
    std::fprintf(stderr, "%zu segment, nothing to merge\n", ids.size());
  }
  if (auto settled = updater.wait_merging_threads(); !settled) {
    return fail("waiting for merges failed: " + settled.error().display());
  }
  return EXIT_OK;
}

}  // namespace lumidex::tool
