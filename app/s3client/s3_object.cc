/*
 * Formats a DateTime as debug text; the doubled braces print as single ones.
 */
#include "app/s3client/s3_object.h"

#include <fmt/core.h>

namespace quarvix::s3client {

std::string DateTime::debug() const {
  return fmt::format("DateTime {{ seconds: {}, subsecond_nanos: {} }}", seconds, subsecond_nanos);
}

}  // namespace quarvix::s3client
