// AWS credentials and the chain that finds them for a profile:
//   1. the environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (and
//      AWS_SESSION_TOKEN);
//   2. the profile's aws_access_key_id / aws_secret_access_key (and
//      aws_session_token) in the shared credentials file;
//   3. the same keys in the profile's section of the config file;
//   4. the profile's credential_process (credentials file, then config file).
#pragma once

#include <optional>
#include <string>

#include "app/s3client/environment.h"
#include "app/s3client/ini_file.h"
#include "app/s3client/s3_error.h"

namespace quarvix::s3client {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::string source;  // "environment", "shared-credentials-file", "shared-config-file", "credential_process"

  // Names the source and the access key id, never the secret or the token.
  std::string debug() const;
};

S3Result<Credentials> load_credentials(std::string_view profile, const Environment& env,
                                       const IniFile& credentials_file, const IniFile& config_file);

// Runs a credential_process command through /bin/sh, as the user wrote it,
// and reads the JSON it prints (Version 1). Errors never quote its output.
S3Result<Credentials> run_credential_process(const std::string& command);

// Reads the JSON document of a credential process.
S3Result<Credentials> parse_credential_process_output(std::string_view output);

}  // namespace quarvix::s3client
