#include "app/inventory/inventory_source.h"

#include <chrono>

namespace quarvix::inventory {

InventorySource::InventorySource(Settings settings, s3client::S3Client& client, std::function<int64_t()> now)
    : settings_(std::move(settings)), client_(client), now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

Lookup InventorySource::find(const std::string&, std::stop_token) { return {}; }

std::expected<ReadStats, std::string> InventorySource::read(const Report&, const std::filesystem::path&,
                                                            const std::function<void(s3client::S3Object&&)>&,
                                                            const std::function<void()>&, std::stop_token) {
  return std::unexpected("inventory reports are not read yet");
}

}  // namespace quarvix::inventory
