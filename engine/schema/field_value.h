// FieldValue: one (field, value) pair of a document.
#pragma once

#include "engine/common/field.h"
#include "engine/schema/value.h"

namespace lumidex {

struct FieldValue {
  Field field;
  Value value;
  bool operator==(const FieldValue&) const = default;
};

}  // namespace lumidex
