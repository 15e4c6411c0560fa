/*
 * Lists buckets and objects through an S3Client, printing a line per entry and building S3Object
 * records. The overloads without a session and environment fill in those of the process and
 * forward to the ones that take them. The get_ functions wrap the list_ functions and drop the
 * error, which has been printed by then. Each listing loads the profile's configuration anew and
 * builds its own client, while the session is shared between calls.
 */
#include "app/s3client/s3client.h"

#include <fmt/core.h>

#include "app/base/stdout_line.h"
#include "engine/common/diagnostic.h"

namespace quarvix::s3client {

S3Result<std::vector<S3Object>> list_all_buckets(std::string_view profile, std::stop_token stop) {
  return list_all_buckets(profile, S3Session::process(), Environment::from_process(), std::move(stop));
}

std::vector<S3Object> get_all_buckets(std::string_view profile) {
  return get_all_buckets(profile, S3Session::process(), Environment::from_process());
}

std::vector<S3Object> get_all_objects(std::string_view bucket, std::string_view profile) {
  return get_all_objects(bucket, profile, S3Session::process(), Environment::from_process());
}

std::vector<S3Object> get_all_buckets(std::string_view profile, S3Session& session, const Environment& env) {
  // An empty vector stands for both a failure and a profile without buckets; callers who must tell
  // them apart need list_all_buckets.
  return list_all_buckets(profile, session, env).value_or(std::vector<S3Object>{});
}

S3Result<std::vector<S3Object>> list_all_buckets(std::string_view profile, S3Session& session, const Environment& env,
                                                 std::stop_token stop) {
  // The token is copied here because the next statement moves it away.
  S3Client client(load_aws_config(profile, env, stop), session, env);
  auto buckets = client.list_buckets(std::move(stop));
  if (!buckets) {
    // A stop was asked for by the caller, so it is returned as an error but not reported as a
    // failure.
    if (buckets.error().kind != S3Error::Kind::Stopped)
      print_flushed_line("Failed to retrieve buckets. Error: " + buckets.error().debug());
    return std::unexpected(std::move(buckets.error()));
  }
  std::vector<S3Object> records;
  records.reserve(buckets->size());
  for (auto& bucket : *buckets) {
    std::string name = bucket.name.value_or("");
    // The service always sends a creation date; without one the record gets the epoch.
    DateTime created = bucket.creation_date.value_or(DateTime{});
    print_line("Name: " + name + ", Date: " + created.debug());
    // A bucket's record carries its own name in the bucket field as well.
    records.push_back(S3Object{name, name, 0, created, "bucket"});
  }
  flush_lines();
  return records;
}

std::vector<S3Object> get_all_objects(std::string_view bucket, std::string_view profile, S3Session& session,
                                      const Environment& env) {
  std::vector<S3Object> records;
  // The result is ignored on purpose of the contract: records handed over before a failure stay in
  // the vector and are returned.
  list_all_objects(bucket, profile, session, env, [&](S3Object&& record) { records.push_back(std::move(record)); });
  return records;
}

S3Result<void> list_all_objects(std::string_view bucket, std::string_view profile,
                                const std::function<void(S3Object&&)>& on_object, std::stop_token stop) {
  return list_all_objects(bucket, profile, S3Session::process(), Environment::from_process(), on_object,
                          std::move(stop));
}

S3Result<void> list_all_objects(std::string_view bucket, std::string_view profile, S3Session& session,
                                const Environment& env, const std::function<void(S3Object&&)>& on_object,
                                std::stop_token stop) {
  S3Client client(load_aws_config(profile, env, stop), session, env);
  // One owned copy of the name serves both the request and each record made in the callback.
  std::string bucket_name(bucket);
  auto listed = client.list_objects(
      bucket_name,
      [&](ObjectEntry&& entry) {
        // The line has to be printed before the key is moved into the record, and it is printed
        // for an entry without a key too.
        print_line("Name: " + lumidex::debug_form(entry.key) + ", Date: " + lumidex::debug_form(entry.last_modified));
        // The service always sends both; an entry without a key names nothing
        // and is left out, one without a time gets the epoch.
        if (!entry.key) return;
        on_object(S3Object{std::move(*entry.key), bucket_name, 0, entry.last_modified.value_or(DateTime{}), "object"});
      },
      std::move(stop));
  if (!listed) print_line("Failed to retrieve objects. Error: " + listed.error().debug());
  // Reached after success and failure alike, so the entry lines and a failure line are flushed
  // before the caller gets the result.
  flush_lines();
  return listed;
}

}  // namespace quarvix::s3client
