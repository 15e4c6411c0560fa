/*
 * Default bodies for the optional part of the interface: a listing that overrides none of them
 * names no request limit and offers no inventory report, so its buckets are listed page by page.
 */
#include "app/indexing/listing.h"

namespace quarvix {

std::optional<size_t> Listing::max_concurrent_requests(const std::string&, std::stop_token) { return std::nullopt; }

std::expected<void, std::string> Listing::prepare_inventory(const std::string&, std::stop_token) { return {}; }

// Neither a report nor a reason, so the bucket is listed without a note.
InventoryLookup Listing::inventory(const std::string&, const std::string&, std::stop_token) { return {}; }

std::expected<InventoryReadStats, std::string> Listing::read_inventory(const std::string&, const std::string&,
                                                                       std::stop_token,
                                                                       const std::function<void(s3client::S3Object&&)>&,
                                                                       const std::function<void()>&) {
  return std::unexpected("no inventory report");
}

}  // namespace quarvix
