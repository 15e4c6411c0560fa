/*
 * Checks mod_time_text in two ways: against a table of exact strings, and by parsing its output
 * back into a double. The table covers whole and fractional seconds, a negative time and both ends
 * of the int64 range. The second test needs no expected text, only that nothing is lost.
 */
#include "app/searchmanager/mod_time.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>

namespace quarvix {
namespace {

TEST(ModTimeText, ShortestRoundTripWithoutExponentOrPointWhenWhole) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {12, 0, "12"},
      {12, 500000000, "12.5"},
      {0, 0, "0"},
      {1700000000, 0, "1700000000"},
      {1700000000, 123000000, "1700000000.123"},
      {1700000000, 250000000, "1700000000.25"},
      // Below the double's resolution at this magnitude: the sum is whole.
      {1700000000, 1, "1700000000"},
      // Sub-microsecond where the double can still hold it.
      {1, 1, "1.000000001"},
      {0, 999999999, "0.999999999"},
      {-1, 500000000, "-0.5"},
      // Large values: digits, never an exponent.
      {10000000000000000, 0, "10000000000000000"},
      {std::numeric_limits<int64_t>::max(), 0, "9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mod_time_text({c.seconds, c.nanos}), c.text) << c.seconds << " s " << c.nanos << " ns";
  }
}

TEST(ModTimeText, ReadsBackAsTheSameDouble) {
  for (const s3client::DateTime time : {s3client::DateTime{1700000000, 123456789}, s3client::DateTime{3, 141592653},
                                        s3client::DateTime{86399, 999999000}}) {
    const std::string text = mod_time_text(time);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // The same sum as in mod_time_text, so exact equality is the right test and no tolerance is
    // needed.
    EXPECT_EQ(back, static_cast<double>(time.seconds) + time.subsecond_nanos / 1e9) << text;
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quarvix
