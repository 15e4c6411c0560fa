// A loopback HTTP server that answers from a script, for the failures a real
// S3 emulator cannot produce: redirects, throttling, server errors, stalled
// and cut-short bodies, malformed XML. It records every request head, counts
// connections and the requests in flight (arrived, not yet answered) with
// their most at once, and can hold requests unanswered until the test
// releases them. Each connection is served on a thread of its own (keep-alive
// included), so a client that keeps several connections open is served on
// each. Serially (the default) one answer is made and sent at a time;
// concurrently the answers go out side by side. A scripted answer goes to
// the request whose place in the order of arrival it has.
// It answers from a script or from a function of the request. Header-only;
// included by tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quarvix::s3client::testing {

struct CannedResponse {
  enum class Kind {
    Full,      // send all of `bytes`
    Stall,     // send `bytes` (a head promising more), then send nothing more
    CutShort,  // send `bytes` (a head promising more), then close
  };
  std::string bytes;
  Kind kind = Kind::Full;

  static CannedResponse http(int status, std::string body, const std::vector<std::string>& headers = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Canned\r\nContent-Type: application/xml\r\n";
    for (const auto& header : headers) head += header + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return {head + body, Kind::Full};
  }
  static CannedResponse partial(Kind kind) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 1000\r\n\r\n<ListBucketResult>", kind};
  }
};

class CannedHttpServer {
 public:
  enum class Mode { Serial, Concurrent };
  // The answer to a request: its head (request line and headers) and its
  // number in the order of arrival, from 0. Asked when the request is
  // answered (after a hold), from several threads at once when concurrent.
  using Responder = std::function<CannedResponse(const std::string& head, size_t index)>;

  // Answers with the script's responses in turn, then with a 500.
  explicit CannedHttpServer(std::vector<CannedResponse> script, Mode mode = Mode::Serial)
      : CannedHttpServer(scripted(std::move(script)), mode) {}
  CannedHttpServer(Responder responder, Mode mode) : responder_(std::move(responder)), mode_(mode) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 64);
    socklen_t size = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~CannedHttpServer() {
    thread_.request_stop();
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
    connection_threads_.clear();  // their stop tokens come from thread_'s, already stopped
    close(listen_fd_);
  }

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  int in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  void reset_max_in_flight() {
    std::lock_guard lock(mutex_);
    max_in_flight_ = in_flight_;
  }

  // While holding, a request that arrives waits unanswered until released.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Answers the requests held now; later ones wait while still holding.
  void release_held() {
    {
      std::lock_guard lock(mutex_);
      ++releases_;
    }
    changed_.notify_all();
  }
  // Stops holding and answers every held request.
  void stop_holding() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Waits (up to `patience`) until `count` requests are in flight at once.
  bool wait_for_in_flight(int count, std::chrono::milliseconds patience = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return in_flight_ >= count; });
  }

 private:
  static Responder scripted(std::vector<CannedResponse> script) {
    return [script = std::move(script)](const std::string&, size_t index) {
      return index < script.size()
                 ? script[index]
                 : CannedResponse::http(
                       500, "<Error><Code>ScriptExhausted</Code><Message>no more answers</Message></Error>");
    };
  }

  // Waits until `fd` is readable or the server stops; false when stopping.
  static bool wait_readable(int fd, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve(const std::stop_token& stop) {
    while (wait_readable(listen_fd_, stop)) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      connection_threads_.emplace_back([this, fd, stop] {
        serve_connection(fd, stop);
        close(fd);
      });
    }
  }

  void serve_connection(int fd, const std::stop_token& stop) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(fd, stop)) return;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      size_t index;
      {
        std::unique_lock lock(mutex_);
        index = requests_.size();
        requests_.push_back(head);
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
        changed_.notify_all();
        const uint64_t arrived_before = releases_;
        changed_.wait(lock, stop, [&] { return !holding_ || releases_ != arrived_before; });
        // Counted out before the answer leaves, so that the client cannot
        // send its next request before this one stops counting.
        --in_flight_;
      }
      if (stop.stop_requested()) return;
      std::unique_lock one_at_a_time(answering_, std::defer_lock);
      if (mode_ == Mode::Serial) one_at_a_time.lock();
      CannedResponse response = responder_(head, index);
      send(fd, response.bytes.data(), response.bytes.size(), MSG_NOSIGNAL);
      if (one_at_a_time.owns_lock()) one_at_a_time.unlock();
      if (response.kind == CannedResponse::Kind::CutShort) return;
      if (response.kind == CannedResponse::Kind::Stall) {
        // Hold the connection silent until the client gives up on it.
        while (wait_readable(fd, stop)) {
          if (read(fd, buffer, sizeof buffer) <= 0) return;
        }
        return;
      }
    }
  }

  Responder responder_;
  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Guards requests_, connections_, the in-flight counts, holding_ and releases_.
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;  // a request arrived, or held ones were released
  std::vector<std::string> requests_;
  int connections_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  bool holding_ = false;
  uint64_t releases_ = 0;
  std::mutex answering_;                        // held while a serial server makes and sends an answer
  std::list<std::jthread> connection_threads_;  // touched by the accepting thread, then by the destructor
  std::jthread thread_;
};

}  // namespace quarvix::s3client::testing
