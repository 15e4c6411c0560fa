// Where the two shared files of the AWS tools are, for one environment. The
// profile list and the S3 client both ask here, so they always read the same
// files.
//
//   credentials  $AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials
//   config       $AWS_CONFIG_FILE, else ~/.aws/config
//
// A leading "~" (alone or before "/") in either variable is the home
// directory: $HOME, else the user's entry in the password database. Without
// any home, a path that needs one is none (never "/.aws/...").
#pragma once

#include <optional>
#include <string>

#include "app/s3client/environment.h"

namespace quarvix::s3client {

std::optional<std::string> home_directory(const Environment& env);
std::optional<std::string> shared_credentials_path(const Environment& env);
std::optional<std::string> shared_config_path(const Environment& env);

}  // namespace quarvix::s3client
