#include "engine/indexer/term_ngrams_file.h"

#include <time.h>

#include "engine/common/composite_file.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {

namespace {

constexpr const char* TARGET = "lumidex::indexer::term_ngrams";

// CPU time of the calling thread: what building the side file costs the
// indexing, whatever else the machine runs. Read only when the figure is
// logged: the thread's CPU clock is a system call, twice per segment.
double thread_cpu_ms() {
  if (!log::enabled(log::Level::Debug, TARGET)) return 0;
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Writes the section of `field` unless it is too large for the format (such
// a field is searched without one).
Result<void> write_section(CompositeWrite& ngrams_file, Field field, const BuiltTermNgrams& bytes, double start) {
  if (!bytes) return {};
  LUMIDEX_TRY_VOID(ngrams_file.for_field(field).write_all(*bytes));
  LUMIDEX_DEBUG(TARGET, "term n-grams of field {}: {} bytes, {:.3f} ms of CPU", field.field_id(), bytes->size(),
                thread_cpu_ms() - start);
  return {};
}

Result<void> write_section(CompositeWrite& ngrams_file, Field field, TermNgramsWriter writer, double start) {
  return write_section(ngrams_file, field, std::move(writer).serialize(), start);
}

}  // namespace

Result<void> write_term_ngrams(const Segment& segment, GatheredTermNgrams gathered) {
  CompositeWrite ngrams_file(LUMIDEX_TRY(segment.open_write(SegmentFileKind::TermNgrams)));
  for (auto& [field, section] : gathered) {
    const double start = thread_cpu_ms();
    LUMIDEX_TRY_VOID(std::visit(
        [&, field = field](auto& source) { return write_section(ngrams_file, field, std::move(source), start); },
        section));
  }
  LUMIDEX_TRY_VOID(ngrams_file.close());
  return {};
}

Result<void> write_term_ngrams(const Segment& segment) {
  FileSlice terms_file = LUMIDEX_TRY(segment.open_read(SegmentFileKind::Terms));
  CompositeFile terms = LUMIDEX_TRY(CompositeFile::open(terms_file));
  CompositeWrite ngrams_file(LUMIDEX_TRY(segment.open_write(SegmentFileKind::TermNgrams)));
  for (auto [field, entry] : segment.schema().fields()) {
    // The fields left out are walked by their searches, as in a segment
    // without the file.
    if (!entry.is_indexed() || !segment.index().has_term_ngrams(field)) continue;
    std::optional<FileSlice> section = terms.open_read(field);
    if (!section) continue;
    const double start = thread_cpu_ms();
    TermDictionary dictionary = LUMIDEX_TRY(TermDictionary::open(*section));
    TermNgramsWriter writer;
    TermStreamer stream = dictionary.stream();
    while (stream.advance()) writer.add_term(stream.key());
    if (stream.error()) return std::unexpected(*stream.error());
    LUMIDEX_TRY_VOID(write_section(ngrams_file, field, std::move(writer), start));
  }
  LUMIDEX_TRY_VOID(ngrams_file.close());
  return {};
}

}  // namespace lumidex
