/*
 * Finds the inventory report that can stand in for listing a bucket, and reads its rows. find()
 * takes a location from the settings or from the bucket's own configurations, and at_location()
 * turns it into a Report by way of the newest manifest it can get. read() then works on that
 * Report in two passes: it downloads and checks all data files into a temporary folder, and only
 * then parses them and hands rows to the caller. An empty Lookup means list the bucket silently; a
 * text in it says why a report could not be used.
 */
#include "app/inventory/inventory_source.h"

#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/base/ascii.h"
#include "app/inventory/gzip_stream.h"
#include "app/inventory/inventory_csv.h"
#include "app/inventory/md5.h"

namespace quarvix::inventory {
namespace {

// A manifest names one entry per data file; even a report of 10^9 objects
// stays far below this.
constexpr size_t kMaxManifestBytes = 16 << 20;
// A delivery folder may exist before its manifest is written; the newest
// few are tried before the report is given up.
constexpr int kManifestsTried = 3;
// Size of one read from a spooled file, 262,144 bytes; read() uses a single buffer of this size
// for all files.
constexpr size_t kReadBytes = 256 << 10;

std::string s3_url(const std::string& bucket, const std::string& key) { return fmt::format("s3://{}/{}", bucket, key); }

// "…/2026-12-15T01-00Z/": a delivery folder under `prefix`.
bool is_delivery_folder(std::string_view folder, std::string_view prefix) {
  if (!folder.starts_with(prefix)) return false;
  folder.remove_prefix(prefix.size());
  // In this pattern "d" stands for one digit and other characters for themselves.
  // "2026-12-15T01-00Z/" matches, while a neighbour such as "data/" fails on its length. Only the
  // form is checked, so a month of 99 would pass.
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
  // floor() goes back to the start of the UTC day: 1797296400 is 20802 whole days and one hour,
  // which gives 2026-12-15. It rounds down for times before 1970 too, where a plain cast would
  // round towards zero.
  year_month_day day{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// Tells "no such object" from other failures. at_location() goes on to an older delivery only for
// this one; a refused or broken request ends the search with a reason.
bool is_missing(const s3client::S3Error& error) {
  return error.kind == s3client::S3Error::Kind::Service && (error.status == 404 || error.code == "NoSuchKey");
}

// A folder of its own under the spool directory, removed with everything in
// it when the value goes, whatever way the read ends.
class SpoolFolder {
 public:
  explicit SpoolFolder(const std::filesystem::path& parent) {
    // A failure here is not reported on its own: mkdtemp() then fails as well and path_ stays
    // empty, which is the sign read() checks for.
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    std::string pattern = (parent / "inventory-XXXXXX").string();
    // mkdtemp() replaces the X characters inside `pattern` with a unique name, so the text must be
    // writable and is copied to path_ only after success.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SpoolFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other value still uses it. Deleting the copy
  // operations also leaves the class without a move.
  SpoolFolder(const SpoolFolder&) = delete;
  SpoolFolder& operator=(const SpoolFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct FileCloser {
  // The result of fclose() is dropped, so a writer must flush and check before it lets go of the
  // file, as read() does.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

InventorySource::InventorySource(Settings settings, s3client::S3Client& client, std::function<int64_t()> now)
    : settings_(std::move(settings)), client_(client), now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

Lookup InventorySource::find(const std::string& bucket, std::stop_token stop) {
  // A bucket named in the settings is settled here, whatever auto_discover says; an entry without
  // a location means "off" and gives the empty Lookup.
  if (auto named = settings_.buckets.find(bucket); named != settings_.buckets.end()) {
    if (!named->second) return {};
    return at_location(bucket, *named->second, /*named=*/true, stop);
  }
  if (!settings_.auto_discover) return {};
  auto configurations = client_.list_inventory_configurations(bucket, stop);
  // Refused, not implemented, or not answered: the bucket is listed, as it would be without reports.
  if (!configurations) return {};

  // Points into `configurations`, which must therefore stay alive and unchanged until the loop
  // below is done.
  std::vector<const s3client::InventoryConfiguration*> usable;
  // Holds the reason of the last enabled configuration that was passed over, and is used only when
  // none is usable. Disabled ones set no reason, so a bucket with nothing else is listed silently.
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
    } else {
      usable.push_back(&configuration);
    }
  }
  if (usable.empty()) return Lookup{std::nullopt, why_not};
  // A daily report is the fresher one where a bucket has both.
  std::stable_sort(usable.begin(), usable.end(),
                   [](const auto* a, const auto* b) { return (a->frequency == "Daily") > (b->frequency == "Daily"); });
  Lookup last;
  for (const auto* configuration : usable) {
    // Brings the prefix to no "/" or exactly one at its end. For bucket "photos" and id "daily",
    // "inv" and "inv//" both lead to "inv/photos/daily/", and an empty prefix leads to
    // "photos/daily/".
    std::string prefix = configuration->destination_prefix;
    while (prefix.ends_with('/')) prefix.pop_back();
    if (!prefix.empty()) prefix += '/';
    Location location{*bucket_from_arn(configuration->destination_bucket),
                      fmt::format("{}{}/{}/", prefix, bucket, configuration->id)};
    last = at_location(bucket, location, /*named=*/false, stop);
    // An empty Lookup, as when nothing has been delivered there yet, moves on to the next
    // configuration. A report or a reason ends the search.
    if (last.report || !last.unusable.empty()) return last;
  }
  return last;
}

Lookup InventorySource::at_location(const std::string& bucket, const Location& location, bool named,
                                    std::stop_token stop) {
  std::vector<std::string> folders;
  // With "/" as the delimiter the listing returns subfolders instead of everything below them.
  // Objects directly under the prefix are ignored, and of the folders only those with a delivery
  // name are kept.
  auto listed = client_.list_objects(
      location.bucket, s3client::ListFilter{location.prefix, "/"}, [](s3client::ObjectEntry&&) {},
      [&](std::string&& folder) {
        if (is_delivery_folder(folder, location.prefix)) folders.push_back(std::move(folder));
      },
      stop);
  // Comes before the error check, so that a listing cut short by a stop is not reported as a
  // location that cannot be listed.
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
    auto got = client_.get_object(
        location.bucket, key,
        [&](std::span<const char> bytes) {
          // Tested before appending, so `body` never grows past the limit; returning false tells
          // the client to give up the download.
          if (body.size() + bytes.size() > kMaxManifestBytes) return false;
          body.append(bytes.data(), bytes.size());
          return true;
        },
        stop);
    if (stop.stop_requested()) return {};
    if (!got && is_missing(got.error())) continue;
    std::string url = s3_url(location.bucket, key);
    if (!got) {
      return Lookup{std::nullopt,
                    fmt::format("inventory manifest {} cannot be read: {}", url,
                                body.size() >= kMaxManifestBytes ? "larger than 16 MiB" : got.error().reason())};
    }
    auto manifest = parse_manifest(body);
    // From here on the manifest exists, and a problem in it ends the search; older deliveries are
    // tried only when a manifest is missing.
    if (!manifest) return Lookup{std::nullopt, fmt::format("inventory manifest {}: {}", url, manifest.error())};
    if (!manifest->is_csv()) {
      return Lookup{std::nullopt, fmt::format("inventory manifest is {}, not CSV", manifest->file_format)};
    }
    // A location written by hand may point at another bucket's reports, whose keys would otherwise
    // be indexed under this bucket.
    if (manifest->source_bucket != bucket) {
      return Lookup{std::nullopt,
                    fmt::format("inventory manifest {} is of bucket {}, not {}", url, manifest->source_bucket, bucket)};
    }
    Report report;
    report.source_bucket = bucket;
    report.destination_bucket = location.bucket;
    report.manifest_key = key;
    report.created_at = manifest->created_at_ms / 1000;
    report.date = utc_day(report.created_at);
    // At the default of 48 hours the limit is 172,800 seconds: a report of exactly that age is
    // still fresh, one second more makes it stale.
    report.stale = now_() - report.created_at > settings_.max_age_hours * 3600;
    // Moved last, because the lines above still read from `manifest`.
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
  // Declared before any file handle, so on every return the open files are closed first and the
  // folder is removed after them.
  SpoolFolder spool(spool_dir);
  if (spool.path().empty()) {
    return std::unexpected(fmt::format("inventory files cannot be spooled under {}", spool_dir.string()));
  }
  const auto& files = report.manifest.files;
  std::vector<std::filesystem::path> spooled;
  spooled.reserve(files.size());

  // Every file is fetched and checked before any row is handed on, so that a
  // bad report leaves nothing behind and the bucket is listed instead.
  for (size_t i = 0; i < files.size(); ++i) {
    const ReportFile& file = files[i];
    std::string url = s3_url(report.destination_bucket, file.key);
    // Named by position, since a key holds "/" characters; the second pass relies on spooled[i]
    // belonging to files[i].
    auto path = spool.path() / fmt::format("{}.csv.gz", i);
    File out(std::fopen(path.c_str(), "wb"));
    if (!out) return std::unexpected(fmt::format("inventory file {} cannot be spooled to {}", url, path.string()));
    Md5 md5;
    GzipInflater gzip;
    uint64_t bytes_seen = 0;
    std::string failure;
    auto got = client_.get_object(
        report.destination_bucket, file.key,
        [&](std::span<const char> bytes) {
          bytes_seen += bytes.size();
          md5.update(bytes);
          if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            failure = fmt::format("cannot be spooled to {}", path.string());
            return false;
          }
          // The inflated text is thrown away: this pass only proves that the stream inflates, and
          // the rows are parsed later from the spooled copy.
          auto inflated = gzip.feed(bytes, [](std::string_view) {});
          if (!inflated) {
            failure = inflated.error();
            return false;
          }
          return true;
        },
        stop);
    if (stop.stop_requested()) return std::unexpected("stopped");
    // Looked at before `got`, because a callback that gave up knows the real cause, such as a
    // write that failed, better than the client's error does.
    if (!failure.empty()) return std::unexpected(fmt::format("inventory file {}: {}", url, failure));
    if (!got) return std::unexpected(fmt::format("inventory file {} cannot be read: {}", url, got.error().reason()));
    // The last bytes may still sit in the stdio buffer, so a full disk can show up only now, and
    // closing the file would not report it.
    if (std::fflush(out.get()) != 0) {
      return std::unexpected(fmt::format("inventory file {} cannot be spooled to {}", url, path.string()));
    }
    out.reset();
    // The size is compared before the checksum because a cut or replaced file then gets the more
    // telling message, with both numbers.
    if (bytes_seen != file.size) {
      return std::unexpected(
          fmt::format("inventory file {} has {} bytes, its manifest says {}", url, bytes_seen, file.size));
    }
    if (md5.hex_digest() != file.md5) {
      return std::unexpected(fmt::format("inventory file {} does not match its MD5 checksum", url));
    }
    // feed() cannot know that no more bytes will come, so the end of the stream is judged here,
    // once the download is complete.
    if (auto ended = gzip.finish(); !ended) {
      return std::unexpected(fmt::format("inventory file {}: {}", url, ended.error()));
    }
    spooled.push_back(std::move(path));
  }

  ReadStats stats;
  std::vector<char> buffer(kReadBytes);
  for (size_t i = 0; i < spooled.size(); ++i) {
    if (stop.stop_requested()) break;
    std::string url = s3_url(report.destination_bucket, files[i].key);
    // The outcome depends on the rows handed on so far from all files. With none, an error lets
    // the caller list the bucket instead. If the first file gave 1,000 rows and the second fails,
    // the result is a success with rows = 1000, files = 1 and `failure` set.
    auto fail = [&](std::string why) -> std::expected<ReadStats, std::string> {
      std::string text = fmt::format("inventory file {}: {}", url, why);
      if (stats.rows == 0) return std::unexpected(std::move(text));
      stats.failure = std::move(text);
      return stats;
    };
    File in(std::fopen(spooled[i].c_str(), "rb"));
    if (!in) return fail("its spooled copy cannot be read");
    // Made anew for each file, so no state carries over from one to the next. It is fed the
    // spooled bytes as they are, still compressed.
    InventoryCsvReader reader(report.manifest.columns, report.source_bucket, [&](s3client::S3Object&& object) {
      ++stats.rows;
      on_row(std::move(object));
    });
    for (;;) {
      size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (got > 0) {
        if (auto fed = reader.feed(std::span<const char>(buffer.data(), got)); !fed) return fail(fed.error());
      }
      // A short read means the end or an error, and ferror() below tells which. A file of 307,200
      // bytes is read as 262,144 and 45,056; one of exactly 262,144 needs a second read that
      // returns 0 and feeds nothing.
      if (got < buffer.size()) break;
    }
    if (std::ferror(in.get())) return fail("its spooled copy cannot be read");
    if (auto ended = reader.finish(); !ended) return fail(ended.error());
    // Taken only after finish() has succeeded, so a file that fails adds neither to the skipped
    // rows nor to the file count.
    stats.skipped_rows += reader.skipped_rows();
    ++stats.files;
    // Called once the reader has finished, so a batch committed here holds all the rows of this
    // file. It is also called for a file that gave no rows.
    on_file_end();
    std::error_code ignored;
    std::filesystem::remove(spooled[i], ignored);  // frees the disk as the report is read
  }
  return stats;
}

}  // namespace quarvix::inventory
