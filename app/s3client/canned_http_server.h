// A loopback HTTP server that answers from a script, for the failures a real
// S3 emulator cannot produce: redirects, throttling, server errors, stalled
// and cut-short bodies, malformed XML. It serves one connection at a time
// (keep-alive included), records every request head and counts connections.
// Header-only; included by tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
  explicit CannedHttpServer(std::vector<CannedResponse> script) : script_(std::move(script)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 16);
    socklen_t size = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~CannedHttpServer() {
    thread_.request_stop();
    thread_.join();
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

 private:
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
      serve_connection(fd, stop);
      close(fd);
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
      CannedResponse response;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(pending.substr(0, end));
        response = next_ < script_.size()
                       ? script_[next_++]
                       : CannedResponse::http(
                             500, "<Error><Code>ScriptExhausted</Code><Message>no more answers</Message></Error>");
      }
      pending.erase(0, end + 4);
      send(fd, response.bytes.data(), response.bytes.size(), MSG_NOSIGNAL);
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

  std::vector<CannedResponse> script_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards requests_, connections_ and next_
  std::vector<std::string> requests_;
  int connections_ = 0;
  size_t next_ = 0;
  std::jthread thread_;
};

}  // namespace quarvix::s3client::testing
