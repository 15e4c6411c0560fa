/*
 * Checks how text options are built, combined and printed. The cases cover the TEXT and STORED
 * constants, `|` in both operand orders, the order of the record options and the exact debug text.
 */
#include "engine/schema/text_options.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(TextOptions, TextIsIndexedWithDefaultTokenizerPositionsAndNorms) {
  const auto& indexing = TEXT.get_indexing_options();
  ASSERT_TRUE(indexing.has_value());
  EXPECT_EQ(indexing->tokenizer(), "default");
  EXPECT_EQ(indexing->index_option(), IndexRecordOption::WithFreqsAndPositions);
  EXPECT_TRUE(indexing->fieldnorms());
  EXPECT_FALSE(TEXT.is_stored());
  EXPECT_FALSE(TEXT.is_fast());
}

TEST(TextOptions, StoredAloneIsStoredWithoutIndexing) {
  TextOptions stored = to_text_options(STORED);
  EXPECT_FALSE(stored.get_indexing_options().has_value());
  EXPECT_TRUE(stored.is_stored());
  EXPECT_FALSE(stored.is_fast());
}

TEST(TextOptions, TextOrStoredIsIndexedAndStored) {
  // The two orders go through different operator| templates: one converts the flag list on the
  // right, the other a list on the left. Both must give the same options.
  for (const TextOptions& options : {TEXT | STORED, STORED | TEXT}) {
    ASSERT_TRUE(options.get_indexing_options().has_value());
    EXPECT_EQ(*options.get_indexing_options(), *TEXT.get_indexing_options());
    EXPECT_TRUE(options.is_stored());
    EXPECT_FALSE(options.is_fast());
  }
}

TEST(TextOptions, BitOrKeepsTheLeftIndexing) {
  // Only the right side is fast and the tokenizers differ, so the result shows both rules at once:
  // flags are merged, while indexing is taken whole from one side.
  TextOptions left = TextOptions().set_indexing_options(TextFieldIndexing().set_tokenizer("raw"));
  TextOptions right = TextOptions().set_fast().set_indexing_options(TextFieldIndexing().set_tokenizer("whitespace"));
  TextOptions both = left | right;
  EXPECT_EQ(both.get_indexing_options()->tokenizer(), "raw");
  EXPECT_TRUE(both.is_fast());
  EXPECT_FALSE(both.is_stored());
  // An empty left side has no indexing to keep, so the right side's is used.
  EXPECT_EQ((TextOptions() | right).get_indexing_options()->tokenizer(), "whitespace");
}

TEST(TextOptions, RecordOptionPredicatesFollowTheOrder) {
  EXPECT_FALSE(has_freq(IndexRecordOption::Basic));
  EXPECT_TRUE(has_freq(IndexRecordOption::WithFreqs));
  EXPECT_TRUE(has_freq(IndexRecordOption::WithFreqsAndPositions));
  EXPECT_FALSE(has_positions(IndexRecordOption::WithFreqs));
  EXPECT_TRUE(has_positions(IndexRecordOption::WithFreqsAndPositions));
  // The enumerators must ascend with the amount recorded: Basic, then frequencies, then positions
  // as well.
  EXPECT_LT(IndexRecordOption::Basic, IndexRecordOption::WithFreqs);
  EXPECT_LT(IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions);
}

TEST(TextOptions, DebugForm) {
  EXPECT_EQ((TEXT | STORED).debug(),
            "TextOptions { indexing: Some(TextFieldIndexing { record: WithFreqsAndPositions, fieldnorms: true, "
            "tokenizer: \"default\" }), stored: true, fast: false }");
}

}  // namespace
}  // namespace lumidex
