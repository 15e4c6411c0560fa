// IndexRecordOption: what the postings of an indexed field hold.
//
// The enumeration is ordered: each option records everything the previous
// one does and more. JSON names: "basic", "freq", "position".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumidex {

enum class IndexRecordOption : uint8_t {
  Basic = 0,                  // document numbers only
  WithFreqs = 1,              // documents and term frequencies
  WithFreqsAndPositions = 2,  // documents, frequencies and positions
};

constexpr bool has_freq(IndexRecordOption option) { return option != IndexRecordOption::Basic; }
constexpr bool has_positions(IndexRecordOption option) { return option == IndexRecordOption::WithFreqsAndPositions; }

// "basic", "freq" or "position".
std::string_view json_name(IndexRecordOption option);
// The option of a JSON name; absent for any other text.
std::optional<IndexRecordOption> index_record_option_from_json_name(std::string_view name);
// The variant name: `Basic`, `WithFreqs`, `WithFreqsAndPositions`.
std::string debug_form(IndexRecordOption option);

}  // namespace lumidex
