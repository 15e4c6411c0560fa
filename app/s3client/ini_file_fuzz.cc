// The shared credentials and config files are the user's text: any bytes must
// parse without a crash, a hang or an unbounded allocation; so must the JSON
// a credential_process prints.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/s3client/credentials.h"
#include "app/s3client/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ini = quarvix::s3client::IniFile::parse(text);
  for (const char* profile : {"default", "work", ""}) {
    const auto* config = quarvix::s3client::config_profile(ini, profile);
    const auto* credentials = quarvix::s3client::credentials_profile(ini, profile);
    (void)quarvix::s3client::lookup(config, "region");
    (void)quarvix::s3client::lookup(credentials, "s3.addressing_style");
  }
  // A credential process's output is outside text too.
  (void)quarvix::s3client::parse_credential_process_output(text);
  (void)quarvix::s3client::parse_iso8601(text);
  return 0;
}
