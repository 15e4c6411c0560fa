// The listing the indexer asks for: every bucket a profile can see, and every
// object of one bucket, as S3Object records. Both print one line per entry on
// standard output and never fail towards the caller: a failure prints one
// line and gives the records gathered before it (none for the buckets).
//
//   Name: NAME, Date: DateTime { seconds: S, subsecond_nanos: N }
//   Name: Some("KEY"), Date: Some(DateTime { seconds: S, subsecond_nanos: N })
//   Failed to retrieve buckets. Error: ERROR
//   Failed to retrieve objects. Error: ERROR
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/s3client/environment.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3_object.h"

namespace quarvix::s3client {

// Every bucket of `profile` as get_all_buckets lists them (the same lines),
// or the error, which has been reported on its line. A stop request ends the
// call with a Stopped error (no line).
S3Result<std::vector<S3Object>> list_all_buckets(std::string_view profile, std::stop_token stop = {});
S3Result<std::vector<S3Object>> list_all_buckets(std::string_view profile, S3Session& session, const Environment& env,
                                                 std::stop_token stop = {});

// With the process's environment and session.
std::vector<S3Object> get_all_buckets(std::string_view profile);
std::vector<S3Object> get_all_objects(std::string_view bucket, std::string_view profile);

// The objects of `bucket` as get_all_objects lists them (the same lines), each
// handed to `on_object` as its page arrives, so that a caller can work on one
// page while the next is fetched. Once `stop` is requested the request in
// progress is abandoned and no further page is asked for; that ends the
// listing without an error. The error of a failed listing (with the page that
// failed) has been reported on its line; the objects before it were handed on.
S3Result<void> list_all_objects(std::string_view bucket, std::string_view profile,
                                const std::function<void(S3Object&&)>& on_object, std::stop_token stop = {});
S3Result<void> list_all_objects(std::string_view bucket, std::string_view profile, S3Session& session,
                                const Environment& env, const std::function<void(S3Object&&)>& on_object,
                                std::stop_token stop = {});

// With a given environment and session (tests, tools).
std::vector<S3Object> get_all_buckets(std::string_view profile, S3Session& session, const Environment& env);
std::vector<S3Object> get_all_objects(std::string_view bucket, std::string_view profile, S3Session& session,
                                      const Environment& env);

}  // namespace quarvix::s3client
