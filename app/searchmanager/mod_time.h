// The text a record's date-time gets in the index's "mod_time" field: whole
// seconds plus nanoseconds / 1e9 in double precision, written as the shortest
// decimal that reads back as the same double, never with an exponent, and
// without a decimal point when the value is whole:
//   12 s            -> "12"
//   12 s + 0.5e9 ns -> "12.5"
//   1e22 s          -> "10000000000000000000000"
#pragma once

#include <string>

#include "app/s3client/s3_object.h"

namespace quarvix {

std::string mod_time_text(const s3client::DateTime& time);

}  // namespace quarvix
