// The configuration of one listing, resolved for a profile the way the AWS
// tools resolve it. The profile is passed in; the process's AWS_PROFILE is
// neither read nor written.
//
//   files     aws_files.h
//   region    AWS_REGION, AWS_DEFAULT_REGION, the profile's `region`,
//             else "us-east-1"
//   endpoint  AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's
//             `endpoint_url`, else the regional AWS endpoint
//   style     the profile's `s3` block `addressing_style`: auto (default),
//             path or virtual
//   requests  the profile's `s3` block `max_concurrent_requests` (the AWS
//             CLI's own setting): requests in flight at once; none when
//             unset or not a whole number from 1 to 1000
// A profile setting is looked up as the AWS CLI merges a profile: a key that
// the credentials file sets for the profile wins over the same key in the
// config file.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "app/s3client/credentials.h"
#include "app/s3client/environment.h"

namespace quarvix::s3client {

enum class AddressingStyle { Auto, Path, Virtual };
std::string_view addressing_style_name(AddressingStyle style);

inline constexpr std::string_view DEFAULT_REGION = "us-east-1";

struct AwsConfig {
  std::string profile;
  std::string region;
  std::optional<std::string> endpoint_url;  // a custom endpoint; none means the AWS one of the region
  AddressingStyle addressing_style = AddressingStyle::Auto;
  std::optional<int> max_concurrent_requests;
  S3Result<Credentials> credentials = std::unexpected(S3Error::config("credentials not loaded"));
};

// A stop request ends a credential_process still running (the credentials
// are then a Stopped error).
AwsConfig load_aws_config(std::string_view profile, const Environment& env, std::stop_token stop = {});

}  // namespace quarvix::s3client
