// The program's own inventory settings, a JSON file the user may write:
//
//   $XDG_CONFIG_HOME/quarvix/inventory.json   (else ~/.config/quarvix/inventory.json)
//   {"reports": "auto" | "off",
//    "buckets": {"photos": "s3://reports/inv/photos/daily/", "logs": "off"},
//    "max_age_hours": 48}
//
// Every key is optional. "auto" asks each bucket for its inventory
// configurations; "off" lists every bucket. A bucket named here uses the
// given location (the folder that holds the dated manifest folders) or is
// listed ("off"), whatever "reports" says. A report older than max_age_hours
// is still read; it is marked stale so that its date is shown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/s3client/environment.h"

namespace quarvix::inventory {

struct Location {
  std::string bucket;
  std::string prefix;  // "" or ends with "/"
  friend bool operator==(const Location&, const Location&) = default;
};

struct Settings {
  bool auto_discover = true;
  // A bucket named in the file: its location, or nothing for "off".
  std::map<std::string, std::optional<Location>, std::less<>> buckets;
  int64_t max_age_hours = 48;
};

// "s3://bucket/prefix/" (the trailing "/" is added when missing).
std::optional<Location> parse_location(std::string_view url);

// The settings of a file's text, or an error text that names what is wrong.
std::expected<Settings, std::string> parse_settings(std::string_view json);

// Where the file lives for this environment (XDG_CONFIG_HOME, else HOME).
std::filesystem::path settings_path(const s3client::Environment& env);

// The file's settings; the defaults when there is no file; an error text
// ("inventory settings ~/.config/quarvix/inventory.json: …") when it cannot
// be read or is broken.
std::expected<Settings, std::string> load_settings(const s3client::Environment& env);

}  // namespace quarvix::inventory
