/*
 * Turns the user's inventory settings file into a Settings value, or into an error text that says
 * what is wrong. load_settings() gets the path from settings_path(), checks the file's type and
 * size, reads it whole and passes the text to parse_settings(), which calls parse_location() for
 * each bucket that is not "off". The first mistake found ends the parse, so a caller gets complete
 * settings or none.
 */
#include "app/inventory/inventory_settings.h"

#include <fmt/core.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/inventory/manifest.h"
#include "engine/common/diagnostic.h"

namespace quarvix::inventory {
namespace {

using Json = nlohmann::json;

// Far beyond any hand-written settings file; a larger one is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;
// Ten years: a larger age is a typing error rather than a wish.
constexpr int64_t kMaxAgeHoursLimit = 24 * 366 * 10;

}  // namespace

std::optional<Location> parse_location(std::string_view url) {
  if (!url.starts_with("s3://")) return std::nullopt;
  url.remove_prefix(5);
  auto slash = url.find('/');
  auto bucket = bucket_from_arn(url.substr(0, slash));
  if (!bucket) return std::nullopt;
  Location location{std::move(*bucket), {}};
  if (slash != std::string_view::npos) {
    std::string_view prefix = url.substr(slash + 1);
    if (!prefix.empty()) {
      location.prefix = std::string(prefix);
      // Delivery folders are listed with "/" as the delimiter; without the closing "/" the listing
      // would give this folder itself instead of the dated ones inside it.
      if (!prefix.ends_with('/')) location.prefix += '/';
    }
  }
  return location;
}

std::expected<Settings, std::string> parse_settings(std::string_view json) {
  Json root = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected("not JSON");
  if (!root.is_object()) return std::unexpected("not a JSON object");
  Settings settings;
  // Json keeps object keys sorted, so of several mistakes the one reported is the first in key
  // order ("buckets" before "reports"), not in file order.
  for (const auto& [name, value] : root.items()) {
    if (name == "reports") {
      if (value == "auto") {
        settings.auto_discover = true;
      } else if (value == "off") {
        settings.auto_discover = false;
      } else {
        return std::unexpected("\"reports\" is neither \"auto\" nor \"off\"");
      }
    } else if (name == "max_age_hours") {
      // The type test comes first because get() throws on a string. An unsigned number beyond
      // int64_t wraps to a negative one and fails the test against 0.
      if (!value.is_number_integer() || value.get<int64_t>() <= 0 || value.get<int64_t>() > kMaxAgeHoursLimit) {
        return std::unexpected(fmt::format("\"max_age_hours\" is not a whole number from 1 to {}", kMaxAgeHoursLimit));
      }
      settings.max_age_hours = value.get<int64_t>();
    } else if (name == "buckets") {
      if (!value.is_object()) return std::unexpected("\"buckets\" is not an object");
      for (const auto& [bucket, where] : value.items()) {
        if (!where.is_string()) {
          return std::unexpected(fmt::format("bucket {} is not given a string", lumidex::debug_str(bucket)));
        }
        const auto& text = where.get_ref<const std::string&>();
        if (text == "off") {
          // The empty entry must be stored, not left out: a bucket missing from the map falls
          // under "reports" and may still be discovered.
          settings.buckets[bucket] = std::nullopt;
          continue;
        }
        auto location = parse_location(text);
        if (!location) {
          return std::unexpected(fmt::format("bucket {}: {} is neither \"off\" nor s3://BUCKET/PREFIX/",
                                             lumidex::debug_str(bucket), lumidex::debug_str(text)));
        }
        settings.buckets[bucket] = std::move(location);
      }
    } else {
      // A misspelt key would silently do nothing; say so instead.
      return std::unexpected(fmt::format("unknown key {}", lumidex::debug_str(name)));
    }
  }
  return settings;
}

std::filesystem::path settings_path(const s3client::Environment& env) {
  std::filesystem::path base;
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    base = std::filesystem::path(env.get("HOME").value_or("")) / ".config";
  }
  return base / "quarvix" / "inventory.json";
}

std::expected<Settings, std::string> load_settings(const s3client::Environment& env) {
  auto path = settings_path(env);
  auto failed = [&](std::string_view why) {
    return std::unexpected(fmt::format("inventory settings {}: {}", path.string(), why));
  };
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  // Tested before `error`, because a missing file can set the error code too, and it has to give
  // the defaults.
  if (status.type() == std::filesystem::file_type::not_found) return Settings{};
  if (error) return failed(error.message());
  if (status.type() != std::filesystem::file_type::regular) return failed("not a file");
  auto size = std::filesystem::file_size(path, error);
  if (error) return failed(error.message());
  if (size > kMaxSettingsBytes) return failed("larger than 1 MiB");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit of `text`, not of `in`, so it passes here and the parser
  // reports it as not JSON.
  if (!in) return failed("cannot be read");
  auto settings = parse_settings(text.str());
  if (!settings) return failed(settings.error());
  return settings;
}

}  // namespace quarvix::inventory
