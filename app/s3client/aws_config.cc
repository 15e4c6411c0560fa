#include "app/s3client/aws_config.h"

#include "app/s3client/ini_file.h"

namespace quarvix::s3client {
namespace {

std::string expand_home(std::string path, const Environment& env) {
  if (path == "~" || path.starts_with("~/")) {
    path.replace(0, 1, env.get("HOME").value_or(""));
  }
  return path;
}

std::string default_path(const Environment& env, std::string_view file) {
  return env.get("HOME").value_or("") + "/.aws/" + std::string(file);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string_view addressing_style_name(AddressingStyle style) {
  switch (style) {
    case AddressingStyle::Auto: return "auto";
    case AddressingStyle::Path: return "path";
    case AddressingStyle::Virtual: return "virtual";
  }
  return "auto";
}

std::string shared_credentials_path(const Environment& env) {
  if (auto path = env.get("AWS_SHARED_CREDENTIALS_FILE")) return expand_home(*path, env);
  return default_path(env, "credentials");
}

std::string shared_config_path(const Environment& env) {
  if (auto path = env.get("AWS_CONFIG_FILE")) return expand_home(*path, env);
  return default_path(env, "config");
}

AwsConfig load_aws_config(std::string_view profile, const Environment& env) {
  IniFile credentials_file = IniFile::load(shared_credentials_path(env));
  IniFile config_file = IniFile::load(shared_config_path(env));
  const auto* config = config_profile(config_file, profile);
  const auto* shared = credentials_profile(credentials_file, profile);
  auto setting = [&](std::string_view key) {
    auto value = lookup(config, key);
    return value ? value : lookup(shared, key);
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

  auto style = lower(setting("s3.addressing_style").value_or("auto"));
  if (style == "path") {
    out.addressing_style = AddressingStyle::Path;
  } else if (style == "virtual") {
    out.addressing_style = AddressingStyle::Virtual;
  }

  out.credentials = load_credentials(profile, env, credentials_file, config_file);
  return out;
}

}  // namespace quarvix::s3client
