/*
 * Translates record options to JSON names and back, and to variant names for debugging. The two
 * JSON functions must stay inverse to each other, or a written schema would not read back the
 * same.
 */
#include "engine/schema/index_record_option.h"

namespace lumidex {

std::string_view json_name(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic: return "basic";
    case IndexRecordOption::WithFreqs: return "freq";
    case IndexRecordOption::WithFreqsAndPositions: return "position";
  }
  // Reached only by a value outside the enumeration, such as a cast from 3.
  return "basic";
}

std::optional<IndexRecordOption> index_record_option_from_json_name(std::string_view name) {
  if (name == "basic") return IndexRecordOption::Basic;
  if (name == "freq") return IndexRecordOption::WithFreqs;
  if (name == "position") return IndexRecordOption::WithFreqsAndPositions;
  return std::nullopt;
}

std::string debug_form(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic: return "Basic";
    case IndexRecordOption::WithFreqs: return "WithFreqs";
    case IndexRecordOption::WithFreqsAndPositions: return "WithFreqsAndPositions";
  }
  return "Basic";
}

}  // namespace lumidex
