#include <stdlib.h>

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
// folders: $XDG_CACHE_HOME/quarvix/inventory, else ~/.cache/quarvix/inventory;
// without either, see private_spool_folder().
std::optional<std::filesystem::path> cache_spool_folder(const s3client::Environment& env) {
  if (auto cache = env.get("XDG_CACHE_HOME"); cache && cache->starts_with('/'))
    return std::filesystem::path(*cache) / "quarvix" / "inventory";
  if (auto home = env.get("HOME"); home && home->starts_with('/'))
    return std::filesystem::path(*home) / ".cache" / "quarvix" / "inventory";
  return std::nullopt;
}

// A folder of this process's own in the temporary folder (a fixed name there
// could be made first by another local user); empty when none can be made.
std::filesystem::path private_spool_folder() {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  std::string pattern = ((error ? std::filesystem::path("/tmp") : temp) / "quarvix-inventory-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

class S3Listing final : public Listing {
 public:
  // Without `env`, the process's environment as it is at each call.
  S3Listing(s3client::S3Session& session, std::optional<s3client::Environment> env,
            std::optional<std::filesystem::path> spool_dir)
      : session_(session), env_(std::move(env)), spool_dir_(std::move(spool_dir)) {}
  ~S3Listing() override {
    std::error_code ignored;
    if (!private_spool_dir_.empty()) std::filesystem::remove(private_spool_dir_, ignored);  // empty by now
  }

  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                              std::stop_token stop) override {
    {
      // A run begins here: the profile's settings are read anew for it.
      std::lock_guard lock(clients_mutex_);
      clients_.clear();
    }
    {
      // A new run: its buckets take their settings and credentials anew.
      std::lock_guard lock(clients_mutex_);
      clients_.clear();
    }
    return s3client::list_all_buckets(profile, session_, env(), std::move(stop));
  }

  s3client::S3Result<ListedPage> page(const std::string& bucket, const std::string& profile, const PageQuery& query,
                                      std::stop_token stop) override {
    auto client = client_for(profile, bucket, stop);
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

  // The profile's setting, which the session's gate takes too: the streams
  // a run starts for it are then what the gate lets through at once (less
  // while S3 asks to slow down).
  std::optional<size_t> max_concurrent_requests(const std::string& profile, std::stop_token stop) override {
    const auto requests = s3client::load_aws_config(profile, env(), std::move(stop)).max_concurrent_requests;
    session_.set_max_concurrent_requests(requests.value_or(static_cast<int>(DEFAULT_CONCURRENT_REQUESTS)));
    if (!requests) return std::nullopt;
    return static_cast<size_t>(*requests);
  }

  // The settings file is read once per run: a change made between runs
  // takes effect at the next one, never halfway through.
  std::expected<void, std::string> prepare_inventory(const std::string& profile, std::stop_token) override {
    std::lock_guard lock(mutex_);
    source_.reset();
    reports_.clear();
    run_env_ = env();
    if (spool_dir_) {
      run_spool_dir_ = *spool_dir_;
    } else if (auto cache = cache_spool_folder(run_env_)) {
      run_spool_dir_ = *cache;
    } else {
      if (private_spool_dir_.empty()) private_spool_dir_ = private_spool_folder();
      run_spool_dir_ = private_spool_dir_;
    }
    // What a killed run left behind (its owner lock is free) goes before anything new is spooled.
    if (!run_spool_dir_.empty()) inventory::remove_stale_spool_folders(run_spool_dir_);
    auto settings = inventory::load_settings(run_env_);
    if (!settings) return std::unexpected(settings.error());
    // Credentials are taken anew for each look-up and read, as listing takes them for each bucket:
    // those that expire within the hour a large run may take are refreshed in time.
    source_ = std::make_shared<inventory::InventorySource>(
        std::move(*settings), [&session = session_, profile, env = run_env_](std::stop_token stop) {
          return std::make_unique<s3client::S3Client>(s3client::load_aws_config(profile, env, stop), session, env);
        });
    return {};
  }

  InventoryLookup inventory(const std::string& bucket, const std::string&, std::stop_token stop) override {
    std::shared_ptr<inventory::InventorySource> source;
    {
      std::lock_guard lock(mutex_);
      source = source_;
    }
    if (!source) return {};
    inventory::Lookup lookup = source->find(bucket, std::move(stop));
    if (!lookup.report) return InventoryLookup{std::nullopt, std::move(lookup.unusable)};
    InventoryReportInfo info{lookup.report->date, lookup.report->stale, lookup.report->warning};
    std::lock_guard lock(mutex_);
    if (source_ == source) reports_.insert_or_assign(bucket, std::move(*lookup.report));
    return InventoryLookup{std::move(info), ""};
  }

  std::expected<InventoryReadStats, std::string> read_inventory(const std::string& bucket, const std::string&,
                                                                std::stop_token stop,
                                                                const std::function<void(s3client::S3Object&&)>& on_row,
                                                                const std::function<void()>& on_file_end) override {
    std::shared_ptr<inventory::InventorySource> source;
    std::optional<inventory::Report> report;
    std::filesystem::path spool_dir;
    {
      std::lock_guard lock(mutex_);
      const auto found = reports_.find(bucket);
      if (!source_ || found == reports_.end()) return std::unexpected("no inventory report was found for " + bucket);
      // The report is read once; its manifest need not be kept beyond.
      report = std::move(found->second);
      reports_.erase(found);
      source = source_;
      spool_dir = run_spool_dir_;
    }
    auto read = source->read(*report, spool_dir, on_row, on_file_end, std::move(stop));
    if (!read) return std::unexpected(read.error());
    return InventoryReadStats{read->rows, read->skipped_rows, read->files, read->failure};
  }

 private:
  s3client::Environment env() const { return env_ ? *env_ : s3client::Environment::from_process(); }

  // The client of `bucket` for this run: settings and credentials are taken
  // once per bucket, as a listing bucket after bucket took them, so that
  // credentials that expire (credential_process, SSO) are renewed during a
  // long run, and a run after the user mended the configuration sees it.
  // The pages of one bucket's ranges share it.
  std::shared_ptr<s3client::S3Client> client_for(const std::string& profile, const std::string& bucket,
                                                 std::stop_token stop) {
    std::lock_guard lock(clients_mutex_);
    auto& client = clients_[profile + '\n' + bucket];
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
  std::map<std::string, std::shared_ptr<s3client::S3Client>> clients_;  // per profile and bucket, for one run
  // Guards what one run prepares and the reports found. Look-ups and reads
  // of several buckets run side by side on the run's streams, outside it
  // (each with a client of its own); the lock keeps a later run's
  // preparation from meeting an ending one.
  std::mutex mutex_;
  s3client::Environment run_env_;  // as the run began
  std::filesystem::path run_spool_dir_;
  std::filesystem::path private_spool_dir_;  // made once, when neither HOME nor XDG_CACHE_HOME is set
  std::shared_ptr<inventory::InventorySource> source_;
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
