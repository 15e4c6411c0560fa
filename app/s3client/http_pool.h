// The HTTP handles of one session, lent to one exchange at a time, so that
// several exchanges run side by side while each handle keeps its open
// connections for the next exchange that borrows it.
//
// The handle returned last is lent first: a stream that asks for its pages
// one after another gets back the handle, and so the kept-alive connection,
// its last page used. A new handle is made when none is idle; at most
// `max_idle` idle handles are kept (the session's concurrency limit), the
// others are closed as they come back. The handles share one DNS cache and
// one TLS session cache, so that a new handle neither resolves the host again
// nor makes a full TLS handshake.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "app/s3client/http_client.h"

namespace quarvix::s3client {

class HttpPool {
 public:
  HttpPool(HttpOptions options, size_t max_idle);
  // Every lease must have come back.
  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // A handle lent until the lease goes.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), client_(std::move(other.client_)) { other.pool_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_ != nullptr) pool_->give_back(std::move(client_));
    }
    HttpClient& operator*() const { return *client_; }
    HttpClient* operator->() const { return client_.get(); }

   private:
    friend class HttpPool;
    Lease(HttpPool* pool, std::unique_ptr<HttpClient> client) : pool_(pool), client_(std::move(client)) {}
    HttpPool* pool_;
    std::unique_ptr<HttpClient> client_;
  };

  Lease borrow();
  void set_max_idle(size_t max_idle);

  size_t idle() const;
  // Handles made since the pool began.
  size_t made() const;

 private:
  void give_back(std::unique_ptr<HttpClient> client);

  HttpOptions options_;
  struct Share;
  std::unique_ptr<Share> share_;                   // outlives every handle
  mutable std::mutex mutex_;                       // guards idle_, max_idle_ and made_
  std::vector<std::unique_ptr<HttpClient>> idle_;  // the last returned at the back
  size_t max_idle_;
  size_t made_ = 0;
};

}  // namespace quarvix::s3client
