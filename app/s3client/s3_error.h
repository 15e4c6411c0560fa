// The one error type of the S3 client. Its texts never hold a secret: service
// errors keep only the status, `Code` and `Message` of the response body.
#pragma once

#include <expected>
#include <string>

namespace quarvix::s3client {

struct S3Error {
  enum class Kind {
    Config,    // the configuration could not be used (no credentials, bad endpoint)
    Dispatch,  // the request never got a complete answer (connection, TLS, timeout)
    Service,   // the service answered with an error status
    Response,  // the service answered 2xx with a body we cannot read
    Stopped,   // the caller asked the request to stop before it ended
  };

  Kind kind = Kind::Dispatch;
  std::string message;
  int status = 0;           // Service: the HTTP status
  std::string code;         // Service: the `Code` of the error body
  bool retryable = false;   // Dispatch: a transient failure worth another attempt
  std::string region_hint;  // Service: the bucket's region named by the response, if any
  int page = 0;             // an object listing's failure: the page (from 1) whose request failed

  static S3Error config(std::string message) { return {Kind::Config, std::move(message), 0, {}, false, {}}; }
  static S3Error dispatch(std::string message, bool retryable) {
    return {Kind::Dispatch, std::move(message), 0, {}, retryable, {}};
  }
  static S3Error service(int status, std::string code, std::string message) {
    return {Kind::Service, std::move(message), status, std::move(code), false, {}};
  }
  static S3Error response(std::string message) { return {Kind::Response, std::move(message), 0, {}, false, {}}; }
  static S3Error stopped() { return {Kind::Stopped, "the request was stopped", 0, {}, false, {}}; }

  // ConfigError("…"), DispatchFailure("…"), ResponseError("…"), Stopped, or
  // ServiceError { status: 404, code: "NoSuchBucket", message: "…" }.
  std::string debug() const;
  // The failure in a few words for the user: "AccessDenied: Access Denied"
  // for a service error with a code, else the message.
  std::string reason() const;
};

template <typename T>
using S3Result = std::expected<T, S3Error>;

}  // namespace quarvix::s3client
