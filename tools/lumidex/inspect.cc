// lumidex inspect DIR [--json]: the committed segments of the index in DIR
// with their document counts, per field the number of terms, per file its
// size, and the opstamp.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/common/composite_file.h"
#include "engine/core/segment.h"
#include "engine/termdict/term_dictionary.h"
#include "tools/lumidex/arguments.h"
#include "tools/lumidex/command.h"
#include "tools/lumidex/open_index.h"

namespace lumidex::tool {
namespace {

// Terms per indexed field of one segment (fields without terms count 0).
std::expected<nlohmann::ordered_json, std::string> field_terms(const Segment& segment) {
  // Starts as an explicit object, so a segment with no indexed field reports {} and not null;
  // ordered_json keeps insertion order, so the fields appear in the order the loop visits them.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  auto file = segment.open_read(SegmentFileKind::Terms);
  if (!file) return std::unexpected(file.error().display());
  auto composite = CompositeFile::open(*file);
  if (!composite) return std::unexpected(LumidexError(composite.error()).display());
  for (auto [field, entry] : segment.schema().fields()) {
    if (!entry.is_indexed()) continue;
    uint64_t terms = 0;
    // A field with no section is no error: terms stays 0 and the field is still listed. A section
    // that is there but whose dictionary does not open fails the whole segment.
    if (auto section = composite->open_read(field)) {
      auto dictionary = TermDictionary::open(*section);
      if (!dictionary) return std::unexpected(dictionary.error().display());
      terms = dictionary->num_terms();
    }
    // The nested braces make an object with one key: a field "name" with 12 terms becomes "name":
    // {"terms": 12}.
    fields[entry.name()] = {{"terms", terms}};
  }
  return fields;
}

}  // namespace

// Gathers everything into one JSON report first, then prints it as JSON or as text, so both forms
// show the same numbers. Since printing starts only after the last segment is read, an error on
// the way leaves standard output empty.
int run_inspect(std::span<const std::string_view> args) {
  constexpr std::string_view FLAGS[] = {"--json"};
  Arguments parsed = Arguments::parse(args, {}, FLAGS);
  if (!parsed.error.empty()) return fail(parsed.error);
  if (parsed.positional.size() != 1) return fail("usage: lumidex inspect DIR [--json]");
  const std::filesystem::path dir(parsed.positional[0]);
  auto index = open_index(dir);
  if (!index) return fail(index.error());
  auto metas = index->load_metas();
  if (!metas) return fail("cannot read '" + (dir / "meta.json").string() + "': " + metas.error().display());

  nlohmann::ordered_json report;
  report["opstamp"] = metas->opstamp;
  uint64_t num_docs = 0, total_bytes = 0;
  // An explicit array, so an index without segments reports [] and not null.
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const SegmentMeta& meta : metas->segments) {
    Segment segment = index->segment(meta);
    auto fields = field_terms(segment);
    if (!fields) return fail("segment " + meta.id().uuid_string() + ": " + fields.error());
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (SegmentFileKind kind : ALL_SEGMENT_FILE_KINDS) {
      const std::filesystem::path path = meta.relative_path(kind);
      // The error_code overload reports a missing file through ec instead of throwing. On error
      // the returned size is the largest uintmax_t, so ec has to be checked before the size
      // reaches the total.
      std::error_code ec;
      const auto size = std::filesystem::file_size(dir / path, ec);
      if (ec) continue;  // a segment has no deletes file, nor a temporary store
      files[path.string()] = size;
      total_bytes += size;
    }
    num_docs += meta.num_docs();
    segments.push_back({{"segment_id", meta.id().hyphenated()},
                        {"max_doc", meta.max_doc()},
                        {"num_docs", meta.num_docs()},
                        {"fields", *std::move(fields)},
                        {"files", std::move(files)}});
  }
  // Keys print in the order they are set: opstamp, num_docs, segment_bytes, segments. The totals
  // come ahead of the long list although they are known only after the loop.
  report["num_docs"] = num_docs;
  // Sums segment files only, not meta.json: files of 100 and 40 bytes in one segment and 60 in
  // another give 200.
  report["segment_bytes"] = total_bytes;
  // The local array is moved from here on; the text output below reads it back through the report.
  report["segments"] = std::move(segments);

  if (parsed.has("--json")) {
    std::puts(report.dump(2).c_str());
    return EXIT_OK;
  }
  std::printf("index %s\nopstamp %llu\n%zu segments, %llu documents, %llu bytes\n", dir.string().c_str(),
              static_cast<unsigned long long>(metas->opstamp), report["segments"].size(),
              static_cast<unsigned long long>(num_docs), static_cast<unsigned long long>(total_bytes));
  for (const auto& segment : report["segments"]) {
    // The temporary string from get lives until the printf call ends, so its c_str() stays valid
    // for the call.
    std::printf("segment %s: %llu documents (max_doc %llu)\n", segment["segment_id"].get<std::string>().c_str(),
                segment["num_docs"].get<unsigned long long>(), segment["max_doc"].get<unsigned long long>());
    for (const auto& [name, field] : segment["fields"].items()) {
      std::printf("  field %s: %llu terms\n", name.c_str(), field["terms"].get<unsigned long long>());
    }
    for (const auto& [path, size] : segment["files"].items()) {
      std::printf("  file %s: %llu bytes\n", path.c_str(), size.get<unsigned long long>());
    }
  }
  return EXIT_OK;
}

}  // namespace lumidex::tool
