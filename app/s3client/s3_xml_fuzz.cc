// Response bodies come from the network: any bytes must give a value or an
// error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/s3client/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quarvix::s3client::parse_list_buckets(body);
  (void)quarvix::s3client::parse_list_objects_v2(body);
  (void)quarvix::s3client::parse_inventory_configurations(body);
  (void)quarvix::s3client::parse_error_body(body);
  (void)quarvix::s3client::parse_timestamp(body);
  (void)quarvix::s3client::form_decode(body);
  return 0;
}
