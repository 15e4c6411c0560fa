/*
 * Looks up a document's values by field with linear scans over the pair list. The results point
 * into that list, so they may dangle once a pair is added or the document is gone.
 */
#include "engine/schema/document.h"

#include <algorithm>

namespace lumidex {

const Value* Document::get_first(Field field) const {
  for (const FieldValue& pair : field_values_) {
    if (pair.field == field) return &pair.value;
  }
  return nullptr;
}

std::vector<const Value*> Document::get_all(Field field) const {
  std::vector<const Value*> out;
  for (const FieldValue& pair : field_values_) {
    if (pair.field == field) out.push_back(&pair.value);
  }
  return out;
}

std::vector<std::pair<Field, std::vector<const Value*>>> Document::get_sorted_field_values() const {
  std::vector<const FieldValue*> sorted;
  sorted.reserve(field_values_.size());
  for (const FieldValue& pair : field_values_) sorted.push_back(&pair);
  // Stability keeps repeated fields in insertion order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FieldValue* a, const FieldValue* b) { return a->field < b->field; });
  std::vector<std::pair<Field, std::vector<const Value*>>> groups;
  for (const FieldValue* pair : sorted) {
    // Equal fields are now adjacent, so looking at the last group is enough: fields 4, 0, 4 give
    // groups 0 and 4.
    if (groups.empty() || groups.back().first != pair->field)
      groups.emplace_back(pair->field, std::vector<const Value*>());
    groups.back().second.push_back(&pair->value);
  }
  return groups;
}

}  // namespace lumidex
