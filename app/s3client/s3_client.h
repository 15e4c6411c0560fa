// ListBuckets, ListObjectsV2, GetObject and ListBucketInventoryConfigurations
// against S3 or a compatible service.
//
// Every request is signed anew for each attempt. Transient failures
// (throttling codes, 500/502/503/504, request timeouts, connection errors)
// are tried up to `max_attempts` times in all (`max_throttled_attempts` when
// the service asks to slow down), waiting rand(0,1) x min(2^retry, 20)
// seconds before retry number `retry` (0, 1, ...). A bucket
// that lives in another region than the configured one is asked again once in
// its region when the answer names it (301 PermanentRedirect, 400
// AuthorizationHeaderMalformed, or an x-amz-bucket-region header), and the
// session remembers that region for the bucket.
//
// A stop request reaches every step: a transfer in progress is abandoned, a
// wait for a permit to send or a back-off wait ends at once, and no further
// attempt or page is asked for.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/s3client/aws_config.h"
#include "app/s3client/http_client.h"
#include "app/s3client/http_pool.h"
#include "app/s3client/request_gate.h"
#include "app/s3client/s3_xml.h"

namespace quarvix::s3client {

struct ClientOptions {
  HttpOptions http;
  int max_attempts = 3;
  // Attempts in all for a request that the service keeps asking to slow
  // down (503, SlowDown and the other throttling codes): it did not fail, it
  // asked for patience, so it gets more tries than other transient failures
  // (whose count `max_attempts` still bounds). With the back-off's cap, 8
  // attempts wait up to 71 s (35 s on average) before giving up.
  int max_throttled_attempts = 8;
  // The unit of the backoff: one second in service; tests shrink it.
  std::chrono::duration<double> backoff_unit{1.0};
  // Pages of one object listing at most: a billion keys, far beyond any bucket
  // this program can index; only a service that never ends a listing gets here.
  int max_pages = 1'000'000;
  // Requests in flight at once on the session at most (below 1 counts as 1);
  // throttling lowers the session's limit below it for a while.
  int max_concurrent_requests = 10;
};

// What outlives one listing call within a run: the HTTP handles with their
// open connections, the gate on requests in flight, and the regions learnt
// for buckets. Safe to use from many threads at once: each exchange borrows
// a handle of its own, and waits for a permit of the gate while as many
// requests as the limit allows are in flight.
class S3Session {
 public:
  explicit S3Session(ClientOptions options = {});

  // The session of the whole process.
  static S3Session& process();

  // One HTTP exchange on a borrowed handle, under a permit of the gate. A
  // stop request ends a wait for the permit as it ends the transfer.
  S3Result<HttpResponse> perform(const S3Request& request, const HeaderList& headers, const Environment& env,
                                 std::stop_token stop = {});
  // One streamed exchange (HttpClient::perform_streamed). The permit and the
  // handle are held until the body ends: `on_body` must not make requests on
  // this session (with the limit reached it would wait for itself).
  S3Result<HttpResponse> perform_streamed(const S3Request& request, const HeaderList& headers, const Environment& env,
                                          const std::function<bool(std::span<const char>)>& on_body, bool& delivered,
                                          std::stop_token stop = {});
  std::optional<std::string> bucket_region(const std::string& key);
  void remember_bucket_region(const std::string& key, std::string region);
  // A wait in [0, min(2^retry, 20)) backoff units.
  std::chrono::duration<double> backoff(int retry);

  // Sets the most requests in flight at once (a profile's
  // s3.max_concurrent_requests, say); below 1 counts as 1. A limit lowered
  // by throttling stays lowered and climbs back to the new most.
  void set_max_concurrent_requests(int max_in_flight);
  // The gate's limit, requests in flight and waiting, and the throttled
  // answers and cuts so far.
  RequestGateState request_gate() const { return gate_.state(); }

  const ClientOptions& options() const { return options_; }

 private:
  template <typename Exchange>
  S3Result<HttpResponse> gated(const std::stop_token& stop, const Exchange& exchange);

  ClientOptions options_;
  RequestGate gate_;
  HttpPool pool_;
  std::mutex mutex_;  // guards bucket_regions_ and random_
  std::map<std::string, std::string> bucket_regions_;
  std::mt19937_64 random_;
};

class S3Client {
 public:
  S3Client(AwsConfig config, S3Session& session, Environment env);

  const AwsConfig& config() const { return config_; }

  // A Stopped error once `stop` is requested.
  S3Result<std::vector<BucketEntry>> list_buckets(std::stop_token stop = {});
  // Follows the continuation tokens to the last page, handing each entry to
  // `on_object` as its page arrives; an error after some pages leaves those
  // entries delivered. Once `stop` is requested no further page is asked for
  // and the listing ends without an error. A listing that would loop (a
  // continuation token it has seen before, or more than `max_pages` pages)
  // ends with an error. An error names the page (from 1) whose request
  // failed in `S3Error::page`.
  S3Result<void> list_objects(const std::string& bucket, const std::function<void(ObjectEntry&&)>& on_object,
                              std::stop_token stop = {});
  // The same for the keys under `filter.prefix`; with a delimiter, the keys
  // that hold it after the prefix are rolled up into common prefixes (each
  // handed to `on_common_prefix` once, decoded, ending with the delimiter).
  S3Result<void> list_objects(const std::string& bucket, const ListFilter& filter,
                              const std::function<void(ObjectEntry&&)>& on_object,
                              const std::function<void(std::string&&)>& on_common_prefix, std::stop_token stop = {});

  // One page of the listing of `filter` in `bucket`: the first, or the one
  // `continuation_token` names. For callers that page themselves (ranges of
  // one bucket listed side by side). A truncated page without a
  // continuation token is an error.
  S3Result<ListObjectsPage> list_objects_page(const std::string& bucket, const ListFilter& filter,
                                              const std::optional<std::string>& continuation_token,
                                              std::stop_token stop = {});

  // Streams the object's bytes to `on_bytes` as they arrive; no size bound
  // applies (the receiver decides). Failures are tried again as for a
  // listing page, but only before the first byte was handed on; after that
  // a failure is the call's error. `on_bytes` answering false ends the call
  // with an error. A stop request ends it with a Stopped error. `on_bytes`
  // must not make requests on this client's session.
  S3Result<void> get_object(const std::string& bucket, const std::string& key,
                            const std::function<bool(std::span<const char>)>& on_bytes, std::stop_token stop = {});

  // Every inventory configuration of `bucket`, following the pages. A
  // service that refuses (AccessDenied) or lacks the call (NotImplemented)
  // answers with a Service error like any other.
  S3Result<std::vector<InventoryConfiguration>> list_inventory_configurations(const std::string& bucket,
                                                                              std::stop_token stop = {});

 private:
  using RequestFor = std::function<S3Result<S3Request>(std::string_view region)>;
  // Where a streamed body goes, and whether any of it went there.
  struct BodySink {
    const std::function<bool(std::span<const char>)>* on_bytes;
    bool delivered = false;
  };
  // Sends with retries; for a bucket request, follows a region redirect once.
  S3Result<HttpResponse> send(const RequestFor& request_for, const std::string* bucket, std::stop_token stop,
                              BodySink* sink = nullptr);
  S3Result<HttpResponse> send_with_retries(const S3Request& request, std::string_view region, std::stop_token stop,
                                           BodySink* sink);

  AwsConfig config_;
  S3Session& session_;
  Environment env_;
};

// The code of a service error that standard retry mode tries again.
bool is_retryable_service_error(int status, std::string_view code);
// An answer that asks the client to slow down: any 503 or 429, or a
// throttling code. Other transient errors (500, 502, 504, RequestTimeout,
// InternalError, PriorRequestNotComplete...) say something failed, not that
// we ask too fast.
bool is_slow_down(int status, std::string_view code);

}  // namespace quarvix::s3client
