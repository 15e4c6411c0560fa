// What a text field's postings record. Stand-in until the schema's own
// IndexRecordOption is wired in; the postings code only needs these three
// values and the two questions below.
#pragma once

namespace lumidex {

enum class IndexRecordOption { Basic, WithFreqs, WithFreqsAndPositions };

constexpr bool has_freq(IndexRecordOption option) { return option != IndexRecordOption::Basic; }
constexpr bool has_positions(IndexRecordOption option) { return option == IndexRecordOption::WithFreqsAndPositions; }
// The weaker of two options (what can be read of what was recorded).
constexpr IndexRecordOption downgrade(IndexRecordOption a, IndexRecordOption b) { return a < b ? a : b; }

}  // namespace lumidex
