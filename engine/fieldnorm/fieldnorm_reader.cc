#include "engine/fieldnorm/fieldnorm_reader.h"

#include "engine/common/try.h"

namespace lumidex {

IoResult<FieldNormReader> FieldNormReader::open(const FileSlice& section) {
  return FieldNormReader(LUMIDEX_TRY(section.read_bytes()));
}

uint8_t FieldNormReader::norm_id(uint32_t doc) const {
  // A section shorter than the segment (a damaged file) must not be read past:
  // documents beyond it read as "no tokens".
  return doc < data_.len() ? data_[doc] : 0;
}

IoResult<FieldNormReaders> FieldNormReaders::open(const FileSlice& file) {
  return FieldNormReaders(LUMIDEX_TRY(CompositeFile::open(file)));
}

IoResult<std::optional<FieldNormReader>> FieldNormReaders::field_reader(Field field) const {
  auto section = data_.open_read(field);
  if (!section) return std::optional<FieldNormReader>();
  return std::optional<FieldNormReader>(LUMIDEX_TRY(FieldNormReader::open(*section)));
}

}  // namespace lumidex
