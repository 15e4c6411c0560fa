#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/base/stdout_line.h"
#include "app/indexing/listing.h"
#include "app/inventory/inventory_settings.h"
#include "app/inventory/inventory_source.h"
#include "app/s3client/aws_config.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3client.h"
#include "engine/common/diagnostic.h"

namespace quarvix {
namespace {

// Report files are spooled where large files belong, not in memory-backed
// folders: $XDG_CACHE_HOME/quarvix/inventory, else ~/.cache/quarvix/inventory,
// else the temporary folder.
std::filesystem::path spool_folder(const s3client::Environment& env) {
  if (auto cache = env.get("XDG_CACHE_HOME"); cache && cache->starts_with('/'))
    return std::filesystem::path(*cache) / "quarvix" / "inventory";
  if (auto home = env.get("HOME"); home && home->starts_with('/'))
    return std::filesystem::path(*home) / ".cache" / "quarvix" / "inventory";
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  return (error ? std::filesystem::path("/tmp") : temp) / "quarvix-inventory";
}

class S3Listing final : public Listing {
 public:
  // Without `env`, the process's environment as it is at each call.
  S3Listing(s3client::S3Session& session, std::optional<s3client::Environment> env,
            std::optional<std::filesystem::path> spool_dir)
      : session_(session), env_(std::move(env)), spool_dir_(std::move(spool_dir)) {}

  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                              std::stop_token stop) override {
    {
      // A run begins here: the profile's settings are read anew for it.
      std::lock_guard lock(clients_mutex_);
      clients_.clear();
    }
    return s3client::list_all_buckets(profile, session_, env(), std::move(stop));
  }

  s3client::S3Result<ListedPage> page(const std::string& bucket, const std::string& profile, const PageQuery& query,
                                      std::stop_token stop) override {
    auto client = client_for(profile, stop);
    s3client::ListFilter filter{query.prefix, "", query.token ? std::string() : query.start_after, query.max_keys};
    auto listed = client->list_objects_page(bucket, filter, query.token, std::move(stop));
    if (!listed) {
      if (listed.error().kind != s3client::S3Error::Kind::Stopped)
        print_flushed_line("Failed to retrieve objects. Error: " + listed.error().debug());
      return std::unexpected(std::move(listed.error()));
    }
    ListedPage page{{}, listed->is_truncated, std::move(listed->next_continuation_token)};
    page.objects.reserve(listed->contents.size());
    for (auto& entry : listed->contents) {
      // The service always sends both; an entry without a key names nothing
      // and is left out, one without a time gets the epoch.
      if (!entry.key) continue;
      page.objects.push_back(s3client::S3Object{std::move(*entry.key), bucket, 0,
                                                entry.last_modified.value_or(s3client::DateTime{}), "object"});
    }
    clip_page(page, query.up_to);
    for (const auto& object : page.objects) {
      print_line("Name: " + lumidex::debug_form(std::optional(object.name)) +
                 ", Date: " + lumidex::debug_form(std::optional(object.mod_time)));
    }
    flush_lines();
    return page;
  }

  std::optional<size_t> max_concurrent_requests(const std::string& profile, std::stop_token stop) override {
    const auto requests = client_for(profile, std::move(stop))->config().max_concurrent_requests;
    if (!requests) return std::nullopt;
    return static_cast<size_t>(*requests);
  }

  // The settings file is read once per run: a change made between runs
  // takes effect at the next one, never halfway through.
  std::expected<void, std::string> prepare_inventory(const std::string& profile, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    source_.reset();
    client_.reset();
    reports_.clear();
    run_env_ = env();
    run_spool_dir_ = spool_dir_.value_or(spool_folder(run_env_));
    auto settings = inventory::load_settings(run_env_);
    if (!settings) return std::unexpected(settings.error());
    client_ = std::make_unique<s3client::S3Client>(s3client::load_aws_config(profile, run_env_, std::move(stop)),
                                                   session_, run_env_);
    source_ = std::make_unique<inventory::InventorySource>(std::move(*settings), *client_);
    return {};
  }

  InventoryLookup inventory(const std::string& bucket, const std::string&, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    if (!source_) return {};
    inventory::Lookup lookup = source_->find(bucket, std::move(stop));
    if (!lookup.report) return InventoryLookup{std::nullopt, std::move(lookup.unusable)};
    InventoryReportInfo info{lookup.report->date, lookup.report->stale};
    reports_.insert_or_assign(bucket, std::move(*lookup.report));
    return InventoryLookup{std::move(info), ""};
  }

  std::expected<InventoryReadStats, std::string> read_inventory(const std::string& bucket, const std::string&,
                                                                std::stop_token stop,
                                                                const std::function<void(s3client::S3Object&&)>& on_row,
                                                                const std::function<void()>& on_file_end) override {
    std::lock_guard lock(mutex_);
    const auto found = reports_.find(bucket);
    if (!source_ || found == reports_.end()) return std::unexpected("no inventory report was found for " + bucket);
    // The report is read once; its manifest need not be kept beyond.
    const inventory::Report report = std::move(found->second);
    reports_.erase(found);
    auto read = source_->read(report, run_spool_dir_, on_row, on_file_end, std::move(stop));
    if (!read) return std::unexpected(read.error());
    return InventoryReadStats{read->rows, read->skipped_rows, read->files, read->failure};
  }

 private:
  s3client::Environment env() const { return env_ ? *env_ : s3client::Environment::from_process(); }

  // The client of `profile` for this run, its settings read once.
  std::shared_ptr<s3client::S3Client> client_for(const std::string& profile, std::stop_token stop) {
    std::lock_guard lock(clients_mutex_);
    auto& client = clients_[profile];
    if (!client) {
      const s3client::Environment environment = env();
      client = std::make_shared<s3client::S3Client>(s3client::load_aws_config(profile, environment, std::move(stop)),
                                                    session_, environment);
    }
    return client;
  }

  s3client::S3Session& session_;
  const std::optional<s3client::Environment> env_;
  const std::optional<std::filesystem::path> spool_dir_;
  // Guards `clients_`: pages of several streams at once use them.
  std::mutex clients_mutex_;
  std::map<std::string, std::shared_ptr<s3client::S3Client>> clients_;
  // Guards what one run prepares. A run asks from its listing thread only;
  // the lock keeps a later run's preparation from meeting an ending one.
  std::mutex mutex_;
  s3client::Environment run_env_;  // as the run began
  std::filesystem::path run_spool_dir_;
  std::unique_ptr<s3client::S3Client> client_;  // the run's profile; used by `source_`
  std::unique_ptr<inventory::InventorySource> source_;
  std::map<std::string, inventory::Report> reports_;  // found, not read yet
};

}  // namespace

std::shared_ptr<Listing> s3_listing(s3client::S3Session& session, const s3client::Environment& env,
                                    std::filesystem::path spool_dir) {
  return std::make_shared<S3Listing>(session, env, std::move(spool_dir));
}

std::shared_ptr<Listing> s3_listing() {
  return std::make_shared<S3Listing>(s3client::S3Session::process(), std::nullopt, std::nullopt);
}

}  // namespace quarvix
