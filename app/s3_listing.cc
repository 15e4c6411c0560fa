/*
 * Adapts the S3 client's listing calls to the Listing interface: each call adds the session and an
 * environment, passes the stop token on and returns the client's result unchanged. One factory
 * fixes the environment, the other leaves it to be read per call.
 */
#include <filesystem>
#include <optional>

#include "app/indexing.h"
#include "app/s3client/s3client.h"

namespace quarvix {
namespace {

class S3Listing final : public Listing {
 public:
  // Without `env`, the process's environment as it is at each call.
  S3Listing(s3client::S3Session& session, std::optional<s3client::Environment> env)
      : session_(session), env_(std::move(env)) {}

  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                              std::stop_token stop) override {
    return s3client::list_all_buckets(profile, session_, env(), std::move(stop));
  }
  s3client::S3Result<void> objects(const std::string& bucket, const std::string& profile, std::stop_token stop,
                                   const std::function<void(s3client::S3Object&&)>& on_object) override {
    return s3client::list_all_objects(bucket, profile, session_, env(), on_object, std::move(stop));
  }

 private:
  // Without a fixed environment this takes a new snapshot, so a variable changed between two calls
  // is seen by the second.
  s3client::Environment env() const { return env_ ? *env_ : s3client::Environment::from_process(); }

  // Held by reference: the session must outlive every listing made from it.
  s3client::S3Session& session_;
  const std::optional<s3client::Environment> env_;
};

}  // namespace

std::shared_ptr<Listing> s3_listing(s3client::S3Session& session, const s3client::Environment& env,
                                    std::filesystem::path) {
  return std::make_shared<S3Listing>(session, env);
}

std::shared_ptr<Listing> s3_listing() {
  return std::make_shared<S3Listing>(s3client::S3Session::process(), std::nullopt);
}

}  // namespace quarvix
