/*
 * Pins down what the settings code accepts, the defaults it falls back to and the exact wording of
 * its errors. The first tests pass text straight to parse_settings(); the later ones set variables
 * in an Environment value, so the user's real home folder is not consulted, and the last one goes
 * through real files in a temporary folder.
 */
#include "app/inventory/inventory_settings.h"

#include <gtest/gtest.h>

#include "app/s3client/test_support.h"

namespace quarvix::inventory {
namespace {

TEST(InventorySettings, ReadsEveryKey) {
  // The three buckets take different paths: "photos" lacks its closing "/" and must gain it,
  // "logs" is kept as an entry without a location, and "raw" names its bucket by ARN and has an
  // empty prefix.
  auto settings = parse_settings(R"({"reports": "off", "max_age_hours": 72,
      "buckets": {"photos": "s3://reports/inv/photos/daily", "logs": "off", "raw": "s3://arn:aws:s3:::raw-inv/"}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_FALSE(settings->auto_discover);
  EXPECT_EQ(settings->max_age_hours, 72);
  ASSERT_EQ(settings->buckets.size(), 3u);
  EXPECT_EQ(settings->buckets.at("photos"), (Location{"reports", "inv/photos/daily/"}));
  EXPECT_EQ(settings->buckets.at("logs"), std::nullopt);
  EXPECT_EQ(settings->buckets.at("raw"), (Location{"raw-inv", ""}));
}

TEST(InventorySettings, AnEmptyObjectGivesTheDefaults) {
  auto settings = parse_settings("{}");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->auto_discover);
  EXPECT_EQ(settings->max_age_hours, 48);
  EXPECT_TRUE(settings->buckets.empty());
}

TEST(InventorySettings, BrokenFilesSayWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"{", "not JSON"},
      {"[1]", "not a JSON object"},
      {R"({"reports": "sometimes"})", R"("reports" is neither "auto" nor "off")"},
      {R"({"reports": true})", R"("reports" is neither "auto" nor "off")"},
      {R"({"max_age_hours": 0})", R"("max_age_hours" is not a whole number from 1 to 87840)"},
      {R"({"max_age_hours": 1.5})", R"("max_age_hours" is not a whole number from 1 to 87840)"},
      {R"({"max_age_hours": "48"})", R"("max_age_hours" is not a whole number from 1 to 87840)"},
      {R"({"buckets": []})", R"("buckets" is not an object)"},
      {R"({"buckets": {"a": 1}})", R"(bucket "a" is not given a string)"},
      {R"({"buckets": {"a": "https://x/"}})", R"(bucket "a": "https://x/" is neither "off" nor s3://BUCKET/PREFIX/)"},
      {R"({"buckets": {"a": "s3:///x"}})", R"(bucket "a": "s3:///x" is neither "off" nor s3://BUCKET/PREFIX/)"},
      {R"({"max_age_hour": 4})", R"(unknown key "max_age_hour")"},
  };
  for (const auto& c : cases) {
    auto settings = parse_settings(c.text);
    ASSERT_FALSE(settings) << c.text;
    EXPECT_EQ(settings.error(), c.error) << c.text;
  }
}

TEST(InventorySettings, TheFileLivesInTheXdgConfigFolderElseUnderHome) {
  s3client::Environment env;
  env.set("HOME", "/home/ann");
  EXPECT_EQ(settings_path(env), "/home/ann/.config/quarvix/inventory.json");
  // A relative XDG_CONFIG_HOME counts as unset, so the path under HOME must come back unchanged.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(settings_path(env), "/home/ann/.config/quarvix/inventory.json");
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(settings_path(env), "/cfg/quarvix/inventory.json");
}

TEST(InventorySettings, LoadsTheFileOrTheDefaultsAndNamesABrokenFile) {
  s3client::testing::TempDir dir;
  s3client::Environment env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  // Nothing has been written yet, so this load takes the path for a missing file, which is a
  // success and not an error.
  auto absent = load_settings(env);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->auto_discover);

  dir.write("quarvix/inventory.json", R"({"reports": "off"})");
  auto written = load_settings(env);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written->auto_discover);

  // Replaces the file under the same environment; the load that follows must read it anew and put
  // the full path before the parser's message.
  dir.write("quarvix/inventory.json", R"({"reports": "of"})");
  auto broken = load_settings(env);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "inventory settings " + (dir.path() / "quarvix/inventory.json").string() +
                                R"(: "reports" is neither "auto" nor "off")");
}

}  // namespace
}  // namespace quarvix::inventory
