// quarvix-list [--profile NAME] [BUCKET]
//
// Lists what a profile can see, the way the indexer does: every bucket and
// every object of each bucket, or only the objects of BUCKET. One JSON object
// per record on standard output ({"name", "bucket", "ftype", "mod_time"} with
// the time in whole seconds); the resolved profile, region, endpoint and
// addressing style on standard error (never a key or a secret). Exits 1 when
// a listing failed (after printing what it got), 2 on bad arguments.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/base/stdout_line.h"
#include "app/s3client/s3_client.h"
#include "app/s3client/s3_request.h"

namespace s3 = quarvix::s3client;

namespace {

void print_record(const std::string& name, const std::string& bucket, const char* ftype, int64_t seconds) {
  nlohmann::ordered_json record = {{"name", name}, {"bucket", bucket}, {"ftype", ftype}, {"mod_time", seconds}};
  quarvix::print_line(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

int usage() {
  std::fputs("usage: quarvix-list [--profile NAME] [BUCKET]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto env = s3::Environment::from_process();
  std::string profile = env.get("AWS_PROFILE").value_or("default");
  std::vector<std::string> buckets;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg.starts_with("--profile=")) {
      profile = arg.substr(10);
    } else if (arg == "-h" || arg == "--help" || arg.starts_with("-") || !buckets.empty()) {
      return usage();
    } else {
      buckets.push_back(arg);
    }
  }

  s3::S3Client client(s3::load_aws_config(profile, env), s3::S3Session::process(), env);
  const auto& config = client.config();
  auto endpoint = s3::resolve_endpoint(config, config.region);
  std::fprintf(stderr, "profile: %s\nregion: %s\nendpoint: %s\naddressing style: %s\ncredentials: %s\n",
               config.profile.c_str(), config.region.c_str(),
               endpoint ? (endpoint->scheme + "://" + endpoint->authority() + endpoint->base_path).c_str()
                        : endpoint.error().debug().c_str(),
               std::string(s3::addressing_style_name(config.addressing_style)).c_str(),
               config.credentials ? config.credentials->source.c_str() : "none");

  int status = 0;
  if (buckets.empty()) {
    auto listed = client.list_buckets();
    if (!listed) {
      std::fprintf(stderr, "error: %s\n", listed.error().debug().c_str());
      return 1;
    }
    for (const auto& bucket : *listed) {
      std::string name = bucket.name.value_or("");
      print_record(name, name, "bucket", bucket.creation_date.value_or(s3::DateTime{}).seconds);
      buckets.push_back(name);
    }
  }
  for (const auto& bucket : buckets) {
    auto listed = client.list_objects(bucket, [&](s3::ObjectEntry&& entry) {
      if (entry.key) print_record(*entry.key, bucket, "object", entry.last_modified.value_or(s3::DateTime{}).seconds);
    });
    if (!listed) {
      std::fprintf(stderr, "error listing %s: %s\n", bucket.c_str(), listed.error().debug().c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}
