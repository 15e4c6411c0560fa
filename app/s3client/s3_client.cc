/*
 * Turns each S3 operation into signed HTTP exchanges and a parsed answer. An operation gives
 * S3Client::send a function that builds its request for a region; send picks the region,
 * send_with_retries signs and repeats the attempts, and the session runs each one under a gate
 * permit on a borrowed handle. What comes back is a 2xx response or an S3Error, whose region hint
 * may lead send to ask once more elsewhere. Clients of one session share its learnt regions and
 * random numbers under its mutex, while the gate does its own locking.
 */
#include "app/s3client/s3_client.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <set>
#include <thread>

#include "app/s3client/sigv4.h"
#include "engine/common/diagnostic.h"

namespace quarvix::s3client {
namespace {

constexpr double kMaxBackoffUnits = 20.0;

// An answer whose body does not parse still becomes a Service error, with an empty code, so the
// retry decision then rests on the status alone. The region header wins over the region in the
// body, which is read only when the header is absent.
S3Error service_error(const HttpResponse& response) {
  auto body = parse_error_body(response.body);
  S3Error error = body ? S3Error::service(static_cast<int>(response.status), body->code, body->message)
                       : S3Error::service(static_cast<int>(response.status), "",
                                          fmt::format("HTTP status {} without an S3 error body", response.status));
  if (auto header = response.headers.find("x-amz-bucket-region"); header != response.headers.end()) {
    error.region_hint = header->second;
  } else if (body) {
    error.region_hint = body->region;
  }
  return error;
}

// A hint equal to the region just asked is no redirect, since asking there again would repeat the
// same request. "eu-west-1" passes the character check; "EU" does not, and the caller then gets
// the first error unchanged.
bool names_other_region(const S3Error& error, std::string_view region) {
  if (error.kind != S3Error::Kind::Service || error.region_hint.empty() || error.region_hint == region) return false;
  // Region names are short lower-case words; anything else is not followed.
  return std::all_of(error.region_hint.begin(), error.region_hint.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Sleeps for `wait` unless `stop` is requested first; false when stopped.
bool sleep_unless_stopped(std::chrono::duration<double> wait, const std::stop_token& stop) {
  std::mutex mutex;  // guards nothing: the condition waits on the stop request alone
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(wait), [] { return false; });
}

// The key joins endpoint and bucket because the same bucket name at two services means two
// buckets. Without an endpoint URL, bucket "logs" gives "aws", a newline and "logs".
std::string region_key(const AwsConfig& config, const std::string& bucket) {
  return config.endpoint_url.value_or("aws") + "\n" + bucket;
}

}  // namespace

bool is_slow_down(int status, std::string_view code) {
  static constexpr std::string_view kSlowDown[] = {"Throttling",
                                                   "ThrottlingException",
                                                   "ThrottledException",
                                                   "RequestThrottledException",
                                                   "TooManyRequestsException",
                                                   "ProvisionedThroughputExceededException",
                                                   "RequestLimitExceeded",
                                                   "BandwidthLimitExceeded",
                                                   "LimitExceededException",
                                                   "RequestThrottled",
                                                   "SlowDown",
                                                   "EC2ThrottledException"};
  // These two statuses are enough without a code, which matters when the body could not be parsed.
  // With any other status the code must match exactly, case included: a 400 with "SlowDown"
  // counts, a 400 with "slowdown" does not.
  if (status == 503 || status == 429) return true;
  return std::find(std::begin(kSlowDown), std::end(kSlowDown), code) != std::end(kSlowDown);
}

bool is_retryable_service_error(int status, std::string_view code) {
  // What asks to slow down, and the transient failures that do not.
  static constexpr std::string_view kTransient[] = {"TransactionInProgressException", "PriorRequestNotComplete",
                                                    "RequestTimeout", "RequestTimeoutException", "InternalError"};
  // Everything that asks to slow down is retryable too, so a new throttling code belongs in
  // is_slow_down alone. A 400 with "RequestTimeout" is tried again through the list below; a 403
  // with "AccessDenied" is not.
  if (is_slow_down(status, code) || status == 500 || status == 502 || status == 504) return true;
  return std::find(std::begin(kTransient), std::end(kTransient), code) != std::end(kTransient);
}

// The members are built in the order the class declares them: options_ must come first, as the
// parameter is moved from, and gate_ before pool_. The pool takes its size from the gate so that
// both use the corrected number: a configured 0 becomes 1 in each.
S3Session::S3Session(ClientOptions options)
    : options_(std::move(options)),
      gate_(options_.max_concurrent_requests),
      pool_(options_.http, static_cast<size_t>(gate_.state().max)),
      random_(std::random_device{}()) {}

S3Session& S3Session::process() {
  // Built with default options on the first call; the language makes that first call safe from
  // several threads at once.
  static S3Session session;
  return session;
}

template <typename Exchange>
S3Result<HttpResponse> S3Session::gated(const std::stop_token& stop, const Exchange& exchange) {
  auto permit = gate_.acquire(stop);
  if (!permit) return std::unexpected(S3Error::stopped());
  // The borrowed handle is a temporary that ends with this statement, so it is given up before the
  // permit is. Should the exchange throw, the permit's destructor still gives the permit back, as
  // Failed.
  S3Result<HttpResponse> response = exchange(*pool_.borrow());
  auto outcome = RequestGate::Outcome::Failed;
  if (response) {
    outcome = RequestGate::Outcome::Answered;
    // The gate must learn of throttling here, on each attempt, and not after the retries. It uses
    // the same is_slow_down test as send_with_retries, so the limit and the retry count agree on
    // what throttling is. Other error statuses, such as 404, stay Answered and help the limit
    // climb.
    if (response->status < 200 || response->status >= 300) {
      auto body = parse_error_body(response->body);
      if (is_slow_down(static_cast<int>(response->status), body ? std::string_view(body->code) : "")) {
        outcome = RequestGate::Outcome::Throttled;
      }
    }
  }
  permit->release(outcome);
  return response;
}

S3Result<HttpResponse> S3Session::perform(const S3Request& request, const HeaderList& headers, const Environment& env,
                                          std::stop_token stop) {
  return gated(stop, [&](HttpClient& http) { return http.perform(request, headers, env, stop); });
}

S3Result<HttpResponse> S3Session::perform_streamed(const S3Request& request, const HeaderList& headers,
                                                   const Environment& env,
                                                   const std::function<bool(std::span<const char>)>& on_body,
                                                   bool& delivered, std::stop_token stop) {
  // Cleared before the wait for a permit, so the caller reads a definite value even when a stop
  // ends that wait and no exchange takes place.
  delivered = false;
  return gated(
      stop, [&](HttpClient& http) { return http.perform_streamed(request, headers, env, on_body, delivered, stop); });
}

void S3Session::set_max_concurrent_requests(int max_in_flight) {
  gate_.set_max(max_in_flight);
  // The pool reads the most back from the gate, which has already raised it to at least 1. Casting
  // the argument itself would turn -5 into a huge size.
  pool_.set_max_idle(static_cast<size_t>(gate_.state().max));
}

std::optional<std::string> S3Session::bucket_region(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = bucket_regions_.find(key);
  if (it == bucket_regions_.end()) return std::nullopt;
  // Returns a copy, because another thread may overwrite the entry as soon as the lock is gone.
  return it->second;
}

void S3Session::remember_bucket_region(const std::string& key, std::string region) {
  std::lock_guard lock(mutex_);
  bucket_regions_[key] = std::move(region);
}

std::chrono::duration<double> S3Session::backoff(int retry) {
  double fraction;
  {
    // Drawing a number changes the generator's state, which all threads of the session share.
    std::lock_guard lock(mutex_);
    fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  }
  // Retry 0 gives 1 unit, retry 4 gives 16, and retry 5 would give 32 but is capped at 20.
  // Bounding the exponent at 30 changes no result, as 2^30 is far above the cap already.
  double units = std::min(std::ldexp(1.0, std::min(retry, 30)), kMaxBackoffUnits);
  return options_.backoff_unit * (fraction * units);
}

// The session is kept by reference and must outlive the client.
S3Client::S3Client(AwsConfig config, S3Session& session, Environment env)
    : config_(std::move(config)), session_(session), env_(std::move(env)) {}

// Needs credentials to be present, which send checks first, since they are dereferenced here. The
// region must be the one the request was built for. It returns a response only for a 2xx status;
// any other answer comes back as an error.
S3Result<HttpResponse> S3Client::send_with_retries(const S3Request& request, std::string_view region,
                                                   std::stop_token stop, BodySink* sink) {
  const int attempts = std::max(1, session_.options().max_attempts);
  // The larger of the two, so a throttled request never gets fewer tries than other failures:
  // settings of 10 and 8 give 10 for both.
  const int throttled_attempts = std::max(attempts, session_.options().max_throttled_attempts);
  int failures = 0;  // attempts that failed without being asked to slow down
  for (int attempt = 0;; ++attempt) {
    // Signed inside the loop because the date is part of the signature, and a back-off may have
    // passed since the last attempt.
    auto headers = sign_v4(request, *config_.credentials, region, amz_date(std::chrono::system_clock::now()));
    auto response = sink == nullptr
                        ? session_.perform(request, headers, env_, stop)
                        : session_.perform_streamed(request, headers, env_, *sink->on_bytes, sink->delivered, stop);
    S3Error error;
    bool retry = false;
    bool throttled = false;
    if (!response) {
      error = std::move(response.error());
      retry = error.retryable;
    } else if (response->status >= 200 && response->status < 300) {
      return response;
    } else {
      error = service_error(*response);
      retry = is_retryable_service_error(error.status, error.code);
      throttled = is_slow_down(error.status, error.code);
    }
    if (!throttled) ++failures;
    // Bytes already handed on cannot be taken back: another attempt would repeat them.
    if (sink != nullptr && sink->delivered) retry = false;
    // Two bounds apply together. With the defaults 3 and 8, eight 503 answers in a row end here at
    // the eighth, with failures still 0; the sequence 503, 500, 503, 500, 500 ends at the fifth,
    // when failures reaches 3.
    if (!retry || failures >= attempts || attempt + 1 >= throttled_attempts) return std::unexpected(std::move(error));
    if (!sleep_unless_stopped(session_.backoff(attempt), stop)) return std::unexpected(S3Error::stopped());
  }
}

// A null `bucket` marks a request that belongs to no bucket: it goes to the configured region, and
// neither a learnt region nor a redirect applies. For a bucket, a region learnt earlier in the
// session takes the place of the configured one, which saves the redirect.
S3Result<HttpResponse> S3Client::send(const RequestFor& request_for, const std::string* bucket, std::stop_token stop,
                                      BodySink* sink) {
  if (!config_.credentials) return std::unexpected(config_.credentials.error());
  if (stop.stop_requested()) return std::unexpected(S3Error::stopped());
  std::string key = bucket != nullptr ? region_key(config_, *bucket) : std::string();
  std::string region = config_.region;
  if (bucket != nullptr) region = session_.bucket_region(key).value_or(region);

  // Every attempt and the redirect's request carry the owner, so it is added where each is made.
  auto owned_request_for = [&](std::string_view at) -> S3Result<S3Request> {
    auto request = request_for(at);
    if (request && bucket != nullptr && !expected_bucket_owner_.empty()) {
      request->headers.emplace_back("x-amz-expected-bucket-owner", expected_bucket_owner_);
    }
    return request;
  };
  auto request = owned_request_for(region);
  if (!request) return std::unexpected(request.error());
  auto response = send_with_retries(*request, region, stop, sink);
  if (response || bucket == nullptr || !names_other_region(response.error(), region)) return response;

  // The bucket lives elsewhere: ask once more there, and keep that in mind.
  std::string bucket_region = response.error().region_hint;
  // The request is built again rather than only signed again, because the endpoint may depend on
  // the region. The second answer is final: if it names yet another region, that error goes to the
  // caller, so two services pointing at each other cannot cause a loop.
  auto again = owned_request_for(bucket_region);
  if (!again) return std::unexpected(again.error());
  auto second = send_with_retries(*again, bucket_region, stop, sink);
  // Kept only after a success, so a hint that led nowhere does not misdirect later calls.
  if (second) session_.remember_bucket_region(key, bucket_region);
  return second;
}

S3Result<std::vector<BucketEntry>> S3Client::list_buckets(std::stop_token stop) {
  auto response = send(
      [&](std::string_view region) -> S3Result<S3Request> {
        auto endpoint = resolve_endpoint(config_, region);
        if (!endpoint) return std::unexpected(endpoint.error());
        return list_buckets_request(*endpoint);
      },
      nullptr, stop);
  if (!response) return std::unexpected(response.error());
  return parse_list_buckets(response->body);
}

S3Result<void> S3Client::list_objects(const std::string& bucket, const std::function<void(ObjectEntry&&)>& on_object,
                                      std::stop_token stop) {
  // The null callback becomes an empty function, which the other overload tests before handing out
  // prefixes.
  return list_objects(bucket, ListFilter{}, on_object, nullptr, std::move(stop));
}

S3Result<ListObjectsPage> S3Client::list_objects_page(const std::string& bucket, const ListFilter& filter,
                                                      const std::optional<std::string>& continuation_token,
                                                      std::stop_token stop) {
  auto response = send(
      [&](std::string_view region) -> S3Result<S3Request> {
        auto endpoint = resolve_endpoint(config_, region);
        if (!endpoint) return std::unexpected(endpoint.error());
        return list_objects_v2_request(*endpoint, config_.addressing_style, bucket, continuation_token, filter);
      },
      &bucket, stop);
  if (!response) return std::unexpected(std::move(response.error()));
  auto page = parse_list_objects_v2(response->body);
  if (!page) return std::unexpected(std::move(page.error()));
  // Callers may rely on this: a page returned as truncated holds a token that is present and not
  // empty. list_objects dereferences it without another check.
  if (page->is_truncated && (!page->next_continuation_token || page->next_continuation_token->empty())) {
    return std::unexpected(S3Error::response("a truncated listing page without a NextContinuationToken"));
  }
  return page;
}

S3Result<void> S3Client::list_objects(const std::string& bucket, const ListFilter& filter,
                                      const std::function<void(ObjectEntry&&)>& on_object,
                                      const std::function<void(std::string&&)>& on_common_prefix,
                                      std::stop_token stop) {
  std::optional<std::string> token;
  std::set<std::string, std::less<>> seen_tokens;
  for (int pages = 1;; ++pages) {
    // Tested before each page, the first included, so a stop already requested gives an empty
    // listing and no error.
    if (stop.stop_requested()) return {};
    auto failed = [&](S3Error error) -> S3Result<void> {
      error.page = pages;
      return std::unexpected(std::move(error));
    };
    auto page = list_objects_page(bucket, filter, token, stop);
    // A listing stopped while a page was asked for ends as a stopped one does between pages.
    if (!page && page.error().kind == S3Error::Kind::Stopped) return {};
    if (!page) return failed(std::move(page.error()));
    for (auto& entry : page->contents) on_object(std::move(entry));
    if (on_common_prefix) {
      for (auto& prefix : page->common_prefixes) on_common_prefix(std::move(prefix));
    }
    if (!page->is_truncated) return {};
    // Remembering every token, not just the last, also catches longer cycles such as A, B, A. The
    // token is copied into the set here and moved out only further down, so this must stay ahead
    // of that move.
    if (!seen_tokens.insert(*page->next_continuation_token).second) {
      return failed(S3Error::response(fmt::format(
          "the listing repeated a continuation token after {} pages; the bucket is listed in part", pages)));
    }
    // Reached only when the page just delivered is truncated. With max_pages 2, a listing that
    // ends on page 2 succeeds, while one that wants a third page fails after both pages were
    // handed on.
    if (pages >= session_.options().max_pages) {
      return failed(S3Error::response(fmt::format(
          "the listing did not end after {} pages; the bucket is listed in part", session_.options().max_pages)));
    }
    token = std::move(page->next_continuation_token);
  }
}

S3Result<void> S3Client::get_object(const std::string& bucket, const std::string& key,
                                    const std::function<bool(std::span<const char>)>& on_bytes, std::stop_token stop) {
  // The sink only points at the caller's function and lives on this stack frame, which suffices
  // because send returns after the last attempt. A successful response is dropped, as its bytes
  // have gone to `on_bytes` already.
  BodySink sink{&on_bytes};
  auto response = send(
      [&](std::string_view region) -> S3Result<S3Request> {
        auto endpoint = resolve_endpoint(config_, region);
        if (!endpoint) return std::unexpected(endpoint.error());
        return get_object_request(*endpoint, config_.addressing_style, bucket, key);
      },
      &bucket, stop, &sink);
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

S3Result<std::vector<InventoryConfiguration>> S3Client::list_inventory_configurations(const std::string& bucket,
                                                                                      std::stop_token stop) {
  std::vector<InventoryConfiguration> configurations;
  std::optional<std::string> token;
  std::set<std::string, std::less<>> seen_tokens;
  for (;;) {
    auto response = send(
        [&](std::string_view region) -> S3Result<S3Request> {
          auto endpoint = resolve_endpoint(config_, region);
          if (!endpoint) return std::unexpected(endpoint.error());
          return list_inventory_configurations_request(*endpoint, config_.addressing_style, bucket, token);
        },
        &bucket, stop);
    // Any failed page fails the whole call, and the configurations gathered so far are dropped.
    // Unlike in list_objects, a stop is reported as an error here too.
    if (!response) return std::unexpected(std::move(response.error()));
    auto page = parse_inventory_configurations(response->body);
    if (!page) return std::unexpected(std::move(page.error()));
    for (auto& configuration : page->configurations) configurations.push_back(std::move(configuration));
    if (!page->is_truncated) return configurations;
    // A bucket has at most 1,000 configurations, 100 to a page; a token seen before would loop.
    if (!page->next_continuation_token || page->next_continuation_token->empty() ||
        !seen_tokens.insert(*page->next_continuation_token).second || seen_tokens.size() > 100) {
      // The presence test comes first in the condition, so a missing token is not dereferenced.
      // The hundredth different token is still followed; a hundred and first ends the call.
      return std::unexpected(S3Error::response("the inventory configuration pages do not end"));
    }
    token = std::move(page->next_continuation_token);
  }
}

}  // namespace quarvix::s3client
