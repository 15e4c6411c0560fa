#include "engine/indexer/term_ngrams_file.h"

#include "engine/common/composite_file.h"
#include "engine/common/try.h"
#include "engine/termdict/term_dictionary.h"
#include "engine/termdict/term_ngrams.h"

namespace lumidex {

Result<void> write_term_ngrams(const Segment& segment) {
  FileSlice terms_file = LUMIDEX_TRY(segment.open_read(SegmentFileKind::Terms));
  CompositeFile terms = LUMIDEX_TRY(CompositeFile::open(terms_file));
  CompositeWrite ngrams_file(LUMIDEX_TRY(segment.open_write(SegmentFileKind::TermNgrams)));
  for (auto [field, entry] : segment.schema().fields()) {
    if (!entry.is_indexed()) continue;
    std::optional<FileSlice> section = terms.open_read(field);
    if (!section) continue;
    TermDictionary dictionary = LUMIDEX_TRY(TermDictionary::open(*section));
    TermNgramsWriter writer;
    TermStreamer stream = dictionary.stream();
    while (stream.advance()) writer.add_term(stream.key());
    if (stream.error()) return std::unexpected(*stream.error());
    std::optional<std::vector<uint8_t>> bytes = std::move(writer).serialize();
    if (!bytes) continue;  // too large for the format: searched without it
    LUMIDEX_TRY_VOID(ngrams_file.for_field(field).write_all(*bytes));
  }
  LUMIDEX_TRY_VOID(ngrams_file.close());
  return {};
}

}  // namespace lumidex
