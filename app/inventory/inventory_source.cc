#include "app/inventory/inventory_source.h"

#include <fmt/core.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/base/ascii.h"
#include "app/inventory/gzip_stream.h"
#include "app/inventory/inventory_csv.h"
#include "app/inventory/md5.h"
#include "app/searchmanager/index_folder.h"
#include "engine/common/diagnostic.h"

namespace quarvix::inventory {
namespace {

// A manifest names one entry per data file; even a report of 10^9 objects
// stays far below this.
constexpr size_t kMaxManifestBytes = 16 << 20;
// A delivery folder may exist before its manifest is written; the newest
// few are tried before the report is given up.
constexpr int kManifestsTried = 3;
constexpr size_t kReadBytes = 256 << 10;

std::string s3_url(const std::string& bucket, const std::string& key) { return fmt::format("s3://{}/{}", bucket, key); }

// "…/2026-12-15T01-00Z/": a delivery folder under `prefix`.
bool is_delivery_folder(std::string_view folder, std::string_view prefix) {
  if (!folder.starts_with(prefix)) return false;
  folder.remove_prefix(prefix.size());
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-ddZ/";
  if (folder.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool ok = kShape[i] == 'd' ? folder[i] >= '0' && folder[i] <= '9' : folder[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

std::string utc_day(int64_t seconds) {
  using namespace std::chrono;
  year_month_day day{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

bool is_missing(const s3client::S3Error& error) {
  return error.kind == s3client::S3Error::Kind::Service && (error.status == 404 || error.code == "NoSuchKey");
}

// Whether the look-up's failure is one where a bucket is simply listed: no
// permission to read its configurations, a service without the call, or no
// such bucket (its listing says so).
bool is_quiet_refusal(const s3client::S3Error& error) {
  return error.kind == s3client::S3Error::Kind::Service &&
         (error.code == "AccessDenied" || error.code == "NotImplemented" || error.status == 501 ||
          error.code == "NoSuchBucket");
}

// Twelve digits: only such a value is ever sent as the expected owner.
bool is_account_id(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file's size as the gzip header probe sees it: the header and the first
// deflate block start within this many bytes.
constexpr size_t kProbeBytes = 512;
constexpr uint64_t kMinInflatedBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<std::filesystem::path> remove_stale_spool_folders(const std::filesystem::path& spool_dir) {
  return remove_stale_index_folders(spool_dir, SPOOL_FOLDER_PREFIX);
}

InventorySource::InventorySource(Settings settings, ClientMaker clients, std::function<int64_t()> now)
    : settings_(std::move(settings)), clients_(std::move(clients)), now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

InventorySource::InventorySource(Settings settings, s3client::S3Client& client, std::function<int64_t()> now)
    : InventorySource(
          std::move(settings), [&client](std::stop_token) { return std::make_unique<s3client::S3Client>(client); },
          std::move(now)) {}

Lookup InventorySource::find(const std::string& bucket, std::stop_token stop) {
  if (auto named = settings_.buckets.find(bucket); named != settings_.buckets.end()) {
    if (!named->second) return {};
    return at_location(bucket, *named->second, "", /*named=*/true, *clients_(stop), stop);
  }
  if (!settings_.auto_discover) return {};
  const auto client = clients_(stop);
  auto configurations = client->list_inventory_configurations(bucket, stop);
  if (stop.stop_requested()) return {};
  if (!configurations) {
    if (is_quiet_refusal(configurations.error())) return {};
    // Expired credentials, a service that keeps failing: worth a line, since the bucket may have a report.
    return Lookup{std::nullopt, fmt::format("inventory configurations of {} cannot be read: {}", bucket,
                                            configurations.error().reason())};
  }

  std::vector<const s3client::InventoryConfiguration*> usable;
  std::string why_not;
  for (const auto& configuration : *configurations) {
    if (!configuration.enabled) continue;
    if (ascii_lower(configuration.format) != "csv") {
      why_not = fmt::format("inventory reports are {}, not CSV", configuration.format);
    } else if (configuration.included_object_versions != "Current") {
      why_not = "inventory reports hold every version, not the current ones";
    } else if (!configuration.filter_prefix.empty()) {
      // A report of some keys only would leave the others out of the index.
      why_not = fmt::format("inventory reports cover only keys under {}", configuration.filter_prefix);
    } else if (!bucket_from_arn(configuration.destination_bucket)) {
      why_not = fmt::format("inventory destination {} is not a bucket", configuration.destination_bucket);
    } else if (!configuration.account_id.empty() && !is_account_id(configuration.account_id)) {
      why_not = fmt::format("inventory destination account {} is not an account id",
                            lumidex::debug_str(configuration.account_id));
    } else {
      usable.push_back(&configuration);
    }
  }
  if (usable.empty()) return Lookup{std::nullopt, why_not};
  // A daily report is the fresher one where a bucket has both.
  std::stable_sort(usable.begin(), usable.end(),
                   [](const auto* a, const auto* b) { return (a->frequency == "Daily") > (b->frequency == "Daily"); });
  // One destination that cannot be read does not hide another that can.
  std::string first_unusable;
  for (const auto* configuration : usable) {
    std::string prefix = configuration->destination_prefix;
    while (prefix.ends_with('/')) prefix.pop_back();
    if (!prefix.empty()) prefix += '/';
    Location location{*bucket_from_arn(configuration->destination_bucket),
                      fmt::format("{}{}/{}/", prefix, bucket, configuration->id)};
    Lookup found = at_location(bucket, location, configuration->account_id, /*named=*/false, *client, stop);
    if (found.report || stop.stop_requested()) return found;
    if (first_unusable.empty()) first_unusable = std::move(found.unusable);
  }
  return Lookup{std::nullopt, std::move(first_unusable)};
}

Lookup InventorySource::at_location(const std::string& bucket, const Location& location, const std::string& owner,
                                    bool named, const s3client::S3Client& client, std::stop_token stop) {
  s3client::S3Client destination = client;
  destination.set_expected_bucket_owner(owner);
  std::vector<std::string> folders;
  s3client::ListFilter filter;
  filter.prefix = location.prefix;
  filter.delimiter = "/";
  auto listed = destination.list_objects(
      location.bucket, filter, [](s3client::ObjectEntry&&) {},
      [&](std::string&& folder) {
        if (is_delivery_folder(folder, location.prefix)) folders.push_back(std::move(folder));
      },
      stop);
  if (stop.stop_requested()) return {};
  if (!listed) {
    return Lookup{std::nullopt, fmt::format("inventory location {} cannot be listed: {}",
                                            s3_url(location.bucket, location.prefix), listed.error().reason())};
  }
  if (folders.empty()) {
    // A configuration made today delivers its first report within two days; until then the bucket is listed.
    if (!named) return {};
    return Lookup{std::nullopt,
                  fmt::format("no inventory manifest under {}", s3_url(location.bucket, location.prefix))};
  }
  // The folder names are UTC times written to sort as text.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  for (size_t i = 0; i < folders.size() && i < static_cast<size_t>(kManifestsTried); ++i) {
    std::string key = folders[i] + "manifest.json";
    std::string body;
    bool too_large = false;
    auto got = destination.get_object(
        location.bucket, key,
        [&](std::span<const char> bytes) {
          too_large = body.size() + bytes.size() > kMaxManifestBytes;
          if (too_large) return false;
          body.append(bytes.data(), bytes.size());
          return true;
        },
        stop);
    if (stop.stop_requested()) return {};
    if (!got && is_missing(got.error())) continue;
    std::string url = s3_url(location.bucket, key);
    if (!got) {
      return Lookup{std::nullopt, fmt::format("inventory manifest {} cannot be read: {}", url,
                                              too_large ? "larger than 16 MiB" : got.error().reason())};
    }
    auto manifest = parse_manifest(body);
    if (!manifest) return Lookup{std::nullopt, fmt::format("inventory manifest {}: {}", url, manifest.error())};
    if (!manifest->is_csv()) {
      return Lookup{std::nullopt, fmt::format("inventory manifest is {}, not CSV", manifest->file_format)};
    }
    if (manifest->source_bucket != bucket) {
      return Lookup{std::nullopt,
                    fmt::format("inventory manifest {} is of bucket {}, not {}", url, manifest->source_bucket, bucket)};
    }
    Report report;
    report.source_bucket = bucket;
    report.destination_bucket = location.bucket;
    report.destination_owner = owner;
    report.manifest_key = key;
    report.created_at = manifest->created_at_ms / 1000;
    report.date = utc_day(report.created_at);
    const int64_t age = now_() - report.created_at;
    report.stale = age > settings_.max_age_hours * 3600;
    if (report.stale) {
      report.warning = fmt::format(
          "inventory report of {} is {} hours old, more than the {} allowed; the bucket is "
          "indexed from it",
          report.date, age / 3600, settings_.max_age_hours);
    }
    report.manifest = std::move(*manifest);
    return Lookup{std::move(report), {}};
  }
  return Lookup{std::nullopt, fmt::format("no inventory manifest in the newest delivery folders under {}",
                                          s3_url(location.bucket, location.prefix))};
}

std::expected<ReadStats, std::string> InventorySource::read(const Report& report,
                                                            const std::filesystem::path& spool_dir,
                                                            const std::function<void(s3client::S3Object&&)>& on_row,
                                                            const std::function<void()>& on_file_end,
                                                            std::stop_token stop) {
  if (spool_dir.empty()) return std::unexpected("there is no folder to spool inventory files in");
  std::error_code ignored;
  std::filesystem::create_directories(spool_dir, ignored);
  auto spool = IndexFolder::create(spool_dir, SPOOL_FOLDER_PREFIX);
  if (!spool) {
    return std::unexpected(
        fmt::format("inventory files cannot be spooled under {}: {}", spool_dir.string(), spool.error().display()));
  }
  const std::filesystem::path& folder = (*spool)->path();
  const auto& files = report.manifest.files;
  uint64_t needed = 0;
  for (const ReportFile& file : files) needed = file.size > UINT64_MAX - needed ? UINT64_MAX : needed + file.size;
  if (struct statvfs disk{}; ::statvfs(folder.c_str(), &disk) == 0) {
    const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (needed > free) {
      return std::unexpected(
          fmt::format("inventory files need {} bytes, {} are free under {}", needed, free, spool_dir.string()));
    }
  }
  const auto client = clients_(stop);
  client->set_expected_bucket_owner(report.destination_owner);
  std::vector<std::filesystem::path> spooled;
  spooled.reserve(files.size());

  // Every file is fetched and checked before any row is handed on, so that a
  // bad report leaves nothing behind and the bucket is listed instead. The
  // MD5 of the compressed bytes proves them the ones the report's writer
  // made; the header proves them gzip. The stream itself is inflated once,
  // as its rows are handed on.
  for (size_t i = 0; i < files.size(); ++i) {
    const ReportFile& file = files[i];
    std::string url = s3_url(report.destination_bucket, file.key);
    auto path = folder / fmt::format("{}.csv.gz", i);
    File out(std::fopen(path.c_str(), "wbx"));
    if (!out) return std::unexpected(fmt::format("inventory file {} cannot be spooled to {}", url, path.string()));
    Md5 md5;
    uint64_t bytes_seen = 0;
    std::string head;
    std::string failure;
    auto got = client->get_object(
        report.destination_bucket, file.key,
        [&](std::span<const char> bytes) {
          // Ends a download the moment it passes the manifest's size, not after gigabytes.
          if (bytes.size() > file.size - bytes_seen) {
            failure = fmt::format("is larger than the {} bytes its manifest says", file.size);
            return false;
          }
          bytes_seen += bytes.size();
          md5.update(bytes);
          if (head.size() < kProbeBytes) head.append(bytes.data(), std::min(bytes.size(), kProbeBytes - head.size()));
          if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            failure = fmt::format("cannot be spooled to {}", path.string());
            return false;
          }
          return true;
        },
        stop);
    if (stop.stop_requested()) return std::unexpected("stopped");
    if (!failure.empty()) return std::unexpected(fmt::format("inventory file {} {}", url, failure));
    if (!got) return std::unexpected(fmt::format("inventory file {} cannot be read: {}", url, got.error().reason()));
    if (std::fflush(out.get()) != 0) {
      return std::unexpected(fmt::format("inventory file {} cannot be spooled to {}", url, path.string()));
    }
    out.reset();
    if (bytes_seen != file.size) {
      return std::unexpected(
          fmt::format("inventory file {} has {} bytes, its manifest says {}", url, bytes_seen, file.size));
    }
    if (md5.hex_digest() != file.md5) {
      return std::unexpected(fmt::format("inventory file {} does not match its MD5 checksum", url));
    }
    GzipInflater probe;
    auto probed = probe.feed(head, [](std::string_view) { return true; });
    if (!probed) return std::unexpected(fmt::format("inventory file {}: {}", url, probed.error()));
    if (head.empty()) return std::unexpected(fmt::format("inventory file {}: empty file, not gzip", url));
    spooled.push_back(std::move(path));
  }

  ReadStats stats;
  std::vector<char> buffer(kReadBytes);
  for (size_t i = 0; i < spooled.size(); ++i) {
    if (stop.stop_requested()) break;
    std::string url = s3_url(report.destination_bucket, files[i].key);
    auto fail = [&](std::string why) -> std::expected<ReadStats, std::string> {
      std::string text = fmt::format("inventory file {}: {}", url, why);
      if (stats.rows == 0) return std::unexpected(std::move(text));
      stats.failure = std::move(text);
      return stats;
    };
    File in(std::fopen(spooled[i].c_str(), "rb"));
    if (!in) return fail("its spooled copy cannot be read");
    const uint64_t size = files[i].size;
    const uint64_t max_text =
        std::max(kMinInflatedBytes, size > UINT64_MAX / kMaxInflationRatio ? UINT64_MAX : size * kMaxInflationRatio);
    InventoryCsvReader reader(
        report.manifest.columns, report.source_bucket,
        [&](s3client::S3Object&& object) {
          ++stats.rows;
          on_row(std::move(object));
        },
        max_text, stop);
    for (;;) {
      size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (got > 0) {
        if (auto fed = reader.feed(std::span<const char>(buffer.data(), got)); !fed) {
          stats.skipped_rows += reader.skipped_rows();
          if (stop.stop_requested()) return stats;
          if (reader.text_limit_reached()) {
            return fail(fmt::format("inflates to more than {} times its {} bytes, as no report does",
                                    kMaxInflationRatio, size));
          }
          return fail(fed.error());
        }
      }
      if (got < buffer.size()) break;
    }
    if (std::ferror(in.get())) return fail("its spooled copy cannot be read");
    if (auto ended = reader.finish(); !ended) {
      stats.skipped_rows += reader.skipped_rows();
      return fail(ended.error());
    }
    stats.skipped_rows += reader.skipped_rows();
    ++stats.files;
    on_file_end();
    std::filesystem::remove(spooled[i], ignored);  // frees the disk as the report is read
  }
  return stats;
}

}  // namespace quarvix::inventory
