/*
 * Writes one field's norm bytes unchanged as its own composite section, flushing before the next
 * field begins.
 */
#include "engine/fieldnorm/fieldnorms_serializer.h"

#include "engine/common/try.h"

namespace lumidex {

IoResult<void> FieldNormsSerializer::serialize_field(Field field, std::span<const uint8_t> fieldnorms) {
  CountingWriter& write = composite_write_.for_field(field);
  LUMIDEX_TRY_VOID(write.write_all(fieldnorms));
  return write.flush();
}

}  // namespace lumidex
