// AWS credentials and the chain that finds them for a profile:
//   1. the environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (and
//      AWS_SESSION_TOKEN);
//   2. the profile's aws_access_key_id / aws_secret_access_key (and
//      aws_session_token) in the shared credentials file;
//   3. the same keys in the profile's section of the config file;
//   4. the profile's credential_process (credentials file, then config file).
//      Its answer is kept for the run, keyed by the command, until its
//      Expiration is less than CREDENTIAL_REFRESH_MARGIN away (for ever when it
//      names none), so a listing of many buckets runs it once.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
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
  // When temporary credentials stop working; none for long-term ones.
  std::optional<std::chrono::system_clock::time_point> expiration;

  // Names the source and the access key id, never the secret or the token.
  std::string debug() const;
};

S3Result<Credentials> load_credentials(std::string_view profile, const Environment& env,
                                       const IniFile& credentials_file, const IniFile& config_file,
                                       std::stop_token stop = {});

inline constexpr auto CREDENTIAL_PROCESS_TIMEOUT = std::chrono::seconds(60);
inline constexpr auto CREDENTIAL_REFRESH_MARGIN = std::chrono::minutes(15);

// Runs a credential_process command through /bin/sh, as the user wrote it, in
// a process group of its own, and reads the JSON it prints. When it has not
// finished within `timeout`, its whole group is killed. Errors never quote
// its output. A stop request kills the group too and gives a Stopped error:
// a command that waits for the user (a browser sign-in, a hardware key) must
// not hold a closing program for the rest of the timeout.
S3Result<Credentials> run_credential_process(const std::string& command,
                                             std::chrono::milliseconds timeout = CREDENTIAL_PROCESS_TIMEOUT,
                                             std::stop_token stop = {});

// The same through the run's cache (see above).
S3Result<Credentials> cached_credential_process(const std::string& command, std::stop_token stop = {});

// Reads the JSON document of a credential process:
//   {"Version": 1, "AccessKeyId": "...", "SecretAccessKey": "...",
//    "SessionToken": "..." (optional), "Expiration": "<ISO 8601 time>" (optional)}
// Anything else (a missing or empty key, a member of the wrong type, a time
// that is not ISO 8601) is an error.
S3Result<Credentials> parse_credential_process_output(std::string_view output);

// An ISO 8601 time as the AWS tools write it: "2024-05-01T12:00:00Z", with
// optional fractional seconds and a "Z" or "+hh:mm" / "-hh:mm" offset.
std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text);

}  // namespace quarvix::s3client
