// What the indexing benchmarks watch while a run goes: the process's resident
// memory, the latency of searches sent during the run, and how long a listed
// record waits before a search can find it.
//
//   PageArrivals arrivals(expected_records);      // touched before rss_start
//   auto listing = std::make_shared<StampingListing>(inner, arrivals);
//   holder = SearchManagerHolder(std::make_unique<StampingSearchManager>(manager, arrivals, marks));
//   SearchProbe probe(state, "report", 50ms);      // until probe.stop()
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/fake_shell_test_util.h"
#include "app/indexing/indexing.h"
#include "app/indexing/listing.h"
#include "app/search_manager_holder.h"

namespace quarvix::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's resident memory now, in MiB.
inline double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

// Quantiles of a sample (nearest rank); 0 for an empty one.
class Quantiles {
 public:
  explicit Quantiles(std::vector<double> values) : values_(std::move(values)) {
    std::sort(values_.begin(), values_.end());
  }
  double at(double q) const {
    if (values_.empty()) return 0.0;
    return values_[std::min(values_.size() - 1, static_cast<size_t>(q * static_cast<double>(values_.size())))];
  }
  double max() const { return values_.empty() ? 0.0 : values_.back(); }
  double sum() const { return std::accumulate(values_.begin(), values_.end(), 0.0); }
  size_t size() const { return values_.size(); }

 private:
  std::vector<double> values_;
};

// Sends a search every `interval` on a thread of its own until stopped, as
// a user typing during a run would, and times each from the command to its
// event (search::complete or search::error).
class SearchProbe {
 public:
  SearchProbe(const ManagedState& state, std::string query, std::chrono::milliseconds interval)
      : thread_([this, &state, query = std::move(query), interval](std::stop_token stop) {
          auto window = std::make_shared<testing::FakeWindow>();
          CommandContext context(std::make_shared<IndexingJob>(nullptr));
          const Json args = Json{{"query", query}};
          while (!stop.stop_requested()) {
            const size_t before = window->emitted().size();
            const auto sent = Clock::now();
            dispatch_command(CommandRequest{"search", args, window, state, [](CommandReply) {}}, context);
            const auto emitted = window->wait_for(before + 1);
            if (emitted.size() > before) {
              std::lock_guard lock(mutex_);
              latencies_ms_.push_back(std::chrono::duration<double, std::milli>(emitted.back().at - sent).count());
            }
            std::this_thread::sleep_for(interval);
          }
        }) {}

  // Ends the searches and returns their latencies in milliseconds.
  Quantiles stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return Quantiles(latencies_ms_);
  }

 private:
  std::mutex mutex_;  // guards latencies_ms_
  std::vector<double> latencies_ms_;
  std::jthread thread_;  // last: it ends before what it uses goes
};

// When each listed record's page arrived, by a 64-bit hash of its bucket and
// name, in a table allocated and touched up front so that it does not count
// as the run's memory. Stamped from any listing thread, read by the indexer.
class PageArrivals {
 public:
  explicit PageArrivals(size_t records) {
    size_t slots = 1024;
    while (slots < records * 2) slots *= 2;
    slots_ = std::vector<Slot>(slots);
    mask_ = slots - 1;
  }

  void stamp(const s3client::S3Object& record, Clock::time_point at) {
    const uint64_t h = hash(record);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      uint64_t seen = 0;
      if (slots_[i].hash.compare_exchange_strong(seen, h) || seen == h) {
        slots_[i].at_ns.store(at.time_since_epoch().count(), std::memory_order_relaxed);
        return;
      }
      if (++probes_ > slots_.size()) return;  // full: the record goes unmatched
    }
  }

  std::optional<Clock::time_point> arrival(const s3client::S3Object& record) const {
    const uint64_t h = hash(record);
    for (size_t i = h & mask_, n = 0; n < slots_.size(); i = (i + 1) & mask_, ++n) {
      const uint64_t seen = slots_[i].hash.load();
      if (seen == 0) return std::nullopt;
      if (seen == h) return Clock::time_point(Clock::duration(slots_[i].at_ns.load(std::memory_order_relaxed)));
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    std::atomic<uint64_t> hash{0};  // 0: free
    std::atomic<int64_t> at_ns{0};
  };
  static uint64_t hash(const s3client::S3Object& record) {
    uint64_t h = 0xcbf29ce484222325ULL;
    auto add = [&](const std::string& text) {
      for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
      h = (h ^ 0xff) * 0x100000001b3ULL;
    };
    add(record.bucket);
    add(record.ftype);
    add(record.name);
    return h == 0 ? 1 : h;
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::atomic<size_t> probes_{0};
};

// The run's listing, stamping each key as its page arrives.
class StampingListing final : public Listing {
 public:
  StampingListing(std::shared_ptr<Listing> inner, PageArrivals& arrivals)
      : inner_(std::move(inner)), arrivals_(arrivals) {}

  s3client::S3Result<std::vector<s3client::S3Object>> buckets(const std::string& profile,
                                                              std::stop_token stop) override {
    auto listed = inner_->buckets(profile, std::move(stop));
    if (listed) {
      const auto now = Clock::now();
      for (const auto& bucket : *listed) arrivals_.stamp(bucket, now);
    }
    return listed;
  }
  s3client::S3Result<ListedPage> page(const std::string& bucket, const std::string& profile, const PageQuery& query,
                                      std::stop_token stop) override {
    auto listed = inner_->page(bucket, profile, query, std::move(stop));
    if (listed) {
      const auto now = Clock::now();
      for (const auto& object : listed->objects) arrivals_.stamp(object, now);
    }
    return listed;
  }
  std::optional<size_t> max_concurrent_requests(const std::string& profile, std::stop_token stop) override {
    return inner_->max_concurrent_requests(profile, std::move(stop));
  }
  std::expected<void, std::string> prepare_inventory(const std::string& profile, std::stop_token stop) override {
    return inner_->prepare_inventory(profile, std::move(stop));
  }
  InventoryLookup inventory(const std::string& bucket, const std::string& profile, std::stop_token stop) override {
    return inner_->inventory(bucket, profile, std::move(stop));
  }
  std::expected<InventoryReadStats, std::string> read_inventory(const std::string& bucket, const std::string& profile,
                                                                std::stop_token stop,
                                                                const std::function<void(s3client::S3Object&&)>& on_row,
                                                                const std::function<void()>& on_file_end) override {
    return inner_->read_inventory(bucket, profile, std::move(stop), on_row, on_file_end);
  }

 private:
  std::shared_ptr<Listing> inner_;
  PageArrivals& arrivals_;
};

// What StampingSearchManager saw: per object added, the time from its page's
// arrival to the return of the call that committed it; and the resident
// memory once given numbers of records were added.
class IndexingMarks {
 public:
  IndexingMarks(size_t records, std::vector<uint64_t> memory_marks) : memory_marks_(std::move(memory_marks)) {
    // Touched now, so that filling it does not count as the run's memory.
    visible_after_ms_.resize(records + 1024);
  }

  // `records` were committed by a call that began at `began`.
  void committed(std::span<const s3client::S3Object> records, const PageArrivals& arrivals, Clock::time_point began) {
    const auto now = Clock::now();
    call_ms_.push_back(std::chrono::duration<double, std::milli>(now - began).count());
    for (const auto& record : records) {
      // A bucket's own record comes with the bucket list, long before its
      // bucket's turn; what is timed is a listed page's keys.
      if (record.ftype != "object") continue;
      if (const auto arrived = arrivals.arrival(record)) {
        if (visible_ < visible_after_ms_.size()) {
          visible_after_ms_[visible_++] =
              static_cast<float>(std::chrono::duration<double, std::milli>(now - *arrived).count());
        }
      } else {
        ++unmatched_;
      }
    }
    const uint64_t before = added_;
    added_ += records.size();
    for (const auto& record : records) objects_ += record.ftype == "object" ? 1 : 0;
    for (uint64_t mark : memory_marks_) {
      if (before < mark && added_ >= mark) {
        std::lock_guard lock(mutex_);
        rss_at_[mark] = rss_mb();
      }
    }
  }

  uint64_t added() const { return added_; }
  uint64_t objects() const { return objects_; }
  uint64_t unmatched() const { return unmatched_; }
  // How long each add_document(s) call held the search manager (searches
  // wait for it).
  Quantiles call_ms() const { return Quantiles(call_ms_); }
  Quantiles visible_after_ms() const {
    return Quantiles(std::vector<double>(visible_after_ms_.begin(), visible_after_ms_.begin() + visible_));
  }
  std::map<uint64_t, double> rss_at() const {
    std::lock_guard lock(mutex_);
    return rss_at_;
  }

 private:
  // Written by the one thread that holds the search manager's lock.
  std::vector<float> visible_after_ms_;
  std::vector<double> call_ms_;
  size_t visible_ = 0;
  uint64_t added_ = 0;
  uint64_t objects_ = 0;
  uint64_t unmatched_ = 0;
  std::vector<uint64_t> memory_marks_;
  mutable std::mutex mutex_;  // guards rss_at_
  std::map<uint64_t, double> rss_at_;
};

// The search manager, noting when each record becomes searchable: when the
// add_document or add_documents call that commits it returns.
class StampingSearchManager final : public SearchManager {
 public:
  StampingSearchManager(std::unique_ptr<SearchManager> inner, const PageArrivals& arrivals, IndexingMarks& marks)
      : inner_(std::move(inner)), arrivals_(arrivals), marks_(marks) {}

  lumidex::Result<void> delete_all_documents() override { return inner_->delete_all_documents(); }
  lumidex::Result<void> add_document(const s3client::S3Object& record) override {
    const auto began = Clock::now();
    auto added = inner_->add_document(record);
    if (added) marks_.committed(std::span(&record, 1), arrivals_, began);
    return added;
  }
  lumidex::Result<void> add_documents(std::span<const s3client::S3Object> records, std::stop_token stop) override {
    const auto began = Clock::now();
    auto added = inner_->add_documents(records, std::move(stop));
    if (added) marks_.committed(records, arrivals_, began);
    return added;
  }
  lumidex::Result<std::vector<File>> search_regexmatch(std::string_view query) override {
    return inner_->search_regexmatch(query);
  }

 private:
  std::unique_ptr<SearchManager> inner_;
  const PageArrivals& arrivals_;
  IndexingMarks& marks_;
};

}  // namespace quarvix::bench
