// Test fixture: a temporary index with one field "name" (indexed text,
// stored), the shape of the desktop program's searches.
#pragma once

#include <utility>

#include "engine/core/index.h"
#include "engine/schema/text_options.h"

namespace lumidex::testing_support {

struct NameIndex {
  Field name;
  Index index;
};

inline NameIndex make_name_index() {
  SchemaBuilder builder = Schema::builder();
  Field name = builder.add_text_field("name", TEXT | STORED);
  return NameIndex{name, *Index::create_from_tempdir(std::move(builder).build())};
}

}  // namespace lumidex::testing_support
