// FieldNormsSerializer: writes the `.fieldnorm` file.
//
// A composite file with one section per field that records norms, in
// increasing field order, address (field, 0). A section is exactly max_doc
// bytes, byte d being the fieldnorm id of document d: no header, count or
// padding. The footer is added by the directory's writer.
#pragma once

#include <cstdint>
#include <span>

#include "engine/common/composite_file.h"
#include "engine/common/field.h"
#include "engine/common/io_error.h"
#include "engine/common/writer.h"

namespace lumidex {

class FieldNormsSerializer {
 public:
  static FieldNormsSerializer from_write(WritePtr write) { return FieldNormsSerializer(std::move(write)); }

  // Opens the field's section, writes the bytes, flushes.
  IoResult<void> serialize_field(Field field, std::span<const uint8_t> fieldnorms);
  // Writes the section table and terminates the file.
  IoResult<void> close() { return composite_write_.close(); }

 private:
  explicit FieldNormsSerializer(WritePtr write) : composite_write_(std::move(write)) {}
  CompositeWrite composite_write_;
};

}  // namespace lumidex
