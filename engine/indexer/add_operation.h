// AddOperation: one document to add, stamped with its operation number.
#pragma once

#include "engine/core/segment_meta.h"
#include "engine/schema/document.h"

namespace lumidex {

struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

}  // namespace lumidex
