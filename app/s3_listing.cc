#include "app/indexing.h"
#include "app/s3client/s3client.h"

namespace quarvix {
namespace {

class S3Listing final : public Listing {
 public:
  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                              std::stop_token stop) override {
    return s3client::list_all_buckets(profile, std::move(stop));
  }
  s3client::S3Result<void> objects(const std::string& bucket, const std::string& profile, std::stop_token stop,
                                   const std::function<void(s3client::S3Object&&)>& on_object) override {
    return s3client::list_all_objects(bucket, profile, on_object, std::move(stop));
  }
};

}  // namespace

std::shared_ptr<Listing> s3_listing() { return std::make_shared<S3Listing>(); }

}  // namespace quarvix
