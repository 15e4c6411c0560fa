#include "app/s3client/http_pool.h"

#include <curl/curl.h>

#include <array>

namespace quarvix::s3client {

// libcurl's share handle with one lock for each kind of data it shares.
struct HttpPool::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // each guards the shared data of its kind

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  Share() {
    HttpClient::global_init();
    handle = curl_share_init();
    if (handle == nullptr) return;
    bool ready = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK &&
                 curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK &&
                 curl_share_setopt(handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                 curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                 curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ready) {
      // Handles without a share work as well, each with caches of its own.
      curl_share_cleanup(handle);
      handle = nullptr;
    }
  }
  ~Share() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }
};

HttpPool::HttpPool(HttpOptions options, size_t max_idle)
    : options_(std::move(options)), share_(std::make_unique<Share>()), max_idle_(max_idle) {}

HttpPool::~HttpPool() {
  // The handles leave the share before it goes.
  idle_.clear();
}

HttpPool::Lease HttpPool::borrow() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto client = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(client));
    }
    ++made_;
  }
  return Lease(this, std::make_unique<HttpClient>(options_, share_->handle));
}

void HttpPool::give_back(std::unique_ptr<HttpClient> client) {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(std::move(client));
      return;
    }
  }
  client.reset();  // closes its connections outside the lock
}

void HttpPool::set_max_idle(size_t max_idle) {
  std::vector<std::unique_ptr<HttpClient>> closed;
  {
    std::lock_guard lock(mutex_);
    max_idle_ = max_idle;
    // The least recently used go first.
    if (idle_.size() > max_idle_) {
      size_t excess = idle_.size() - max_idle_;
      closed.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(idle_.begin() + excess));
      idle_.erase(idle_.begin(), idle_.begin() + excess);
    }
  }
}

size_t HttpPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

size_t HttpPool::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace quarvix::s3client
