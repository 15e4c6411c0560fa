/*
 * Renders an S3Error as text in two forms: debug() names the kind with its details for the printed
 * failure lines, and reason() gives a short text from the message, preceded by the code for
 * service errors.
 */
#include "app/s3client/s3_error.h"

#include "engine/common/diagnostic.h"

namespace quarvix::s3client {

std::string S3Error::debug() const {
  switch (kind) {
    case Kind::Config: return lumidex::debug_variant("ConfigError", lumidex::debug_str(message));
    case Kind::Dispatch: return lumidex::debug_variant("DispatchFailure", lumidex::debug_str(message));
    case Kind::Response: return lumidex::debug_variant("ResponseError", lumidex::debug_str(message));
    case Kind::Stopped: return "Stopped";
    case Kind::Service:
      return lumidex::DebugRecord("ServiceError")
          .field("status", status)
          .field("code", code)
          .field("message", message)
          .finish();
  }
  // Reached only if kind holds a value outside the enumerators.
  return "UnknownError";
}

std::string S3Error::reason() const {
  if (kind == Kind::Service && !code.empty()) return message.empty() ? code : code + ": " + message;
  return message;
}

}  // namespace quarvix::s3client
