/*
 * Resolves one profile into a configuration by taking each setting from the first source that has
 * it. Both files are parsed once, up front, and the same parsed files serve the settings and then
 * the credentials. Region and endpoint ask the environment before the profile, while style and
 * request limit come from the profile alone. The stop token matters only to the credentials step.
 */
#include "app/s3client/aws_config.h"

#include <charconv>

#include "app/base/ascii.h"
#include "app/s3client/aws_files.h"
#include "app/s3client/ini_file.h"

namespace quarvix::s3client {
namespace {

// A file with no known path counts as an empty one.
IniFile load_if_any(const std::optional<std::string>& path) { return path ? IniFile::load(*path) : IniFile(); }

}  // namespace

std::string_view addressing_style_name(AddressingStyle style) {
  switch (style) {
    case AddressingStyle::Auto: return "auto";
    case AddressingStyle::Path: return "path";
    case AddressingStyle::Virtual: return "virtual";
  }
  return "auto";
}

AwsConfig load_aws_config(std::string_view profile, const Environment& env, std::stop_token stop) {
  IniFile credentials_file = load_if_any(shared_credentials_path(env));
  IniFile config_file = load_if_any(shared_config_path(env));
  const auto* config = config_profile(config_file, profile);
  const auto* shared = credentials_profile(credentials_file, profile);
  // As the AWS CLI merges a profile: the credentials file's keys over the
  // config file's.
  auto setting = [&](std::string_view key) {
    auto value = lookup(shared, key);
    return value ? value : lookup(config, key);
  };

  AwsConfig out;
  out.profile = std::string(profile);
  if (auto region = env.get("AWS_REGION")) {
    out.region = *region;
  } else if (auto default_region = env.get("AWS_DEFAULT_REGION")) {
    out.region = *default_region;
  } else {
    out.region = setting("region").value_or(std::string(DEFAULT_REGION));
  }

  if (auto url = env.get("AWS_ENDPOINT_URL_S3")) {
    out.endpoint_url = *url;
  } else if (auto any = env.get("AWS_ENDPOINT_URL")) {
    out.endpoint_url = *any;
  } else {
    out.endpoint_url = setting("endpoint_url");
  }

  // Lower-cased first, so "Virtual" is accepted; an unknown style leaves the default, Auto.
  auto style = ascii_lower(setting("s3.addressing_style").value_or("auto"));
  if (style == "path") {
    out.addressing_style = AddressingStyle::Path;
  } else if (style == "virtual") {
    out.addressing_style = AddressingStyle::Virtual;
  }

  if (auto requests = setting("s3.max_concurrent_requests")) {
    int value = 0;
    const char* end = requests->data() + requests->size();
    auto [next, error] = std::from_chars(requests->data(), end, value);
    // from_chars stops at the first character that is no digit, so "20x" parses as 20 and only the
    // next == end test rejects it. A number too large for int arrives as an error.
    if (error == std::errc() && next == end && value >= 1 && value <= 1000) out.max_concurrent_requests = value;
  }

  out.credentials = load_credentials(profile, env, credentials_file, config_file, std::move(stop));
  return out;
}

}  // namespace quarvix::s3client
