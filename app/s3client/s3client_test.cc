// The listing against a real S3-compatible server (s3rver) on loopback.
#include "app/s3client/s3client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stop_token>

#include "app/s3client/s3rver_process.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::lines_of;

using testing::loopback_environment;

// Gives each test its own server, home folder and session. Tests that need buckets and objects add
// them before they call start().
class S3rverTest : public ::testing::Test {
 protected:
  void start() {
    // The server's start gives a description of the problem, or an empty text once it is up.
    auto problem = server_.start();
    ASSERT_EQ(problem, "");
  }
  testing::S3rverProcess server_;
  testing::TempDir home_;
  // Declared last and so destroyed first: the session is gone before the home folder and the
  // server are torn down.
  S3Session session_;
};

// The emulator dates a bucket by its folder's birth time, in milliseconds;
// nothing when the file system does not keep one.
std::optional<DateTime> birth_time_ms(const std::filesystem::path& path) {
  // The word struct is needed because the function statx hides the type of the same name.
  struct statx info {};
  // A successful call is not enough: the returned mask tells whether the file system supplied a
  // birth time at all.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) return std::nullopt;
  // Integer division cuts to whole milliseconds, so 123456789 ns becomes 123000000.
  return DateTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec / 1000000 * 1000000};
}

// The order matters: a test dates each key by its position and later finds the position again. The
// static list also lets iterators from separate calls be compared, since they point into the same
// vector.
const std::vector<std::string>& tricky_keys() {
  // "per%cent%41" would come back changed if it were decoded twice. The non-ASCII literal is split
  // before "d", which would otherwise be read as part of the hex escape. The last key is 4 * 200 +
  // 4 + 230 = 1034 bytes long, with no part above 230.
  static const std::vector<std::string> keys = {
      "dir one/spa ce.txt",
      "plus+sign",
      "per%cent%41",
      "hash#tag",
      "ques?tion",
      "amp&er=sand",
      "less<than>more",
      "quote\"d\\back",
      "\xC3\xBCn\xC3\xAF/c\xC3\xB8"
      "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80",
      std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" + std::string(200, 'd') +
          "/" + std::string(230, 'e'),
  };
  return keys;
}

TEST_F(S3rverTest, ListsBucketsAndObjectsThroughTheProcessEnvironment) {
  server_.add_bucket("alpha");
  server_.add_bucket("empty");
  server_.add_object("alpha", "folder/report-final.pdf", 1700000000);
  start();
  // The public entry points read the process environment.
  auto credentials = home_.write("creds", "[indexer]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n");
  auto config = home_.write("config", "[profile indexer]\nendpoint_url = " + server_.endpoint() + "\n");
  // These settings outlast the call, as they change the environment of the whole test process.
  setenv("AWS_SHARED_CREDENTIALS_FILE", credentials.c_str(), 1);
  setenv("AWS_CONFIG_FILE", config.c_str(), 1);
  // The proxy address is a loopback port that is not the test server's, so the listing works only
  // if NO_PROXY is honoured for the endpoint.
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // Keys or an endpoint left over from the shell that runs the tests could otherwise take the
  // place of the profile's.
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_ENDPOINT_URL");

  ::testing::internal::CaptureStdout();
  auto buckets = get_all_buckets("indexer");
  auto alpha = get_all_objects("alpha", "indexer");
  auto empty = get_all_objects("empty", "indexer");
  auto printed = lines_of(::testing::internal::GetCapturedStdout());

  ASSERT_EQ(buckets.size(), 2u);
  // The server derives a bucket's creation date from its folder's birth time; its own rounding to the
  // millisecond may differ from ours by one, so compare within a few milliseconds.
  for (const auto& [bucket, name] : {std::pair{buckets[0], "alpha"}, std::pair{buckets[1], "empty"}}) {
    // The time is compared with itself here, which leaves it to the tolerance check below and
    // still pins the other fields.
    EXPECT_EQ(bucket, (S3Object{name, name, 0, bucket.mod_time, "bucket"}));
    if (auto born = birth_time_ms(server_.data_dir() / name)) {
      // Both times are reduced to one count of milliseconds, so a difference across a second
      // boundary is still small: 1700000000 s and 101000000 ns give 1700000000101.
      auto ms = [](const DateTime& t) { return t.seconds * 1000 + t.subsecond_nanos / 1000000; };
      EXPECT_LE(std::llabs(ms(bucket.mod_time) - ms(*born)), 2) << name;
    }
  }
  EXPECT_THAT(alpha, ElementsAre(S3Object{"folder/report-final.pdf", "alpha", 0, {1700000000, 0}, "object"}));
  EXPECT_TRUE(empty.empty());
  // The bucket dates are not known beforehand, so the expected lines take them from the records.
  // The empty bucket adds no line.
  EXPECT_THAT(printed, ElementsAre("Name: alpha, Date: " + buckets[0].mod_time.debug(),
                                   "Name: empty, Date: " + buckets[1].mod_time.debug(),
                                   "Name: Some(\"folder/report-final.pdf\"), Date: Some(DateTime { seconds: "
                                   "1700000000, subsecond_nanos: 0 })"));
}

TEST_F(S3rverTest, KeysWithReservedAndNonAsciiBytesComeBackExactly) {
  server_.add_bucket("tricky");
  int64_t when = 1600000000;
  // Each key gets a second of its own, so a time attached to the wrong key shows up below.
  for (const auto& key : tricky_keys()) server_.add_object("tricky", key, when++);
  start();
  ::testing::internal::CaptureStdout();
  auto records = get_all_objects("tricky", "default", session_, loopback_environment(home_, server_.endpoint()));
  auto printed = lines_of(::testing::internal::GetCapturedStdout());

  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.name);
  // A copy, because sorting must not disturb the order that the times depend on. Both lists are
  // sorted so that the server's listing order does not matter.
  auto expected = tricky_keys();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const auto& record : records) {
    // The position in the unsorted list gives back the time: "hash#tag" is at 3, so it must be
    // dated 1600000003.
    auto at = std::find(tricky_keys().begin(), tricky_keys().end(), record.name) - tricky_keys().begin();
    EXPECT_EQ(record.mod_time, (DateTime{1600000000 + at, 0})) << record.name;
  }
  // The key at position 7 holds a quote and a backslash, and both must appear escaped in the
  // printed line.
  EXPECT_THAT(printed, ::testing::Contains("Name: Some(\"quote\\\"d\\\\back\"), Date: Some(DateTime { seconds: "
                                           "1600000007, subsecond_nanos: 0 })"));
  EXPECT_EQ(printed.size(), tricky_keys().size());
}

// With pages of 1000 keys, 2500 objects take three requests, the last one for a page of 500.
TEST_F(S3rverTest, ListsEveryPageOfALargeBucket) {
  server_.add_bucket("large");
  std::set<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    // The keys spread over 25 folders, part-0 to part-24, and contain a slash, a space and a plus,
    // so a key that is not decoded properly breaks the comparison of names.
    std::string key = "part-" + std::to_string(i / 100) + "/object " + std::to_string(i) + "+x";
    server_.add_object("large", key, 1700000000 + i);
    expected.insert(key);
  }
  start();
  ::testing::internal::CaptureStdout();
  auto records = get_all_objects("large", "default", session_, loopback_environment(home_, server_.endpoint()));
  auto printed = lines_of(::testing::internal::GetCapturedStdout());
  std::set<std::string> names;
  for (const auto& record : records) names.insert(record.name);
  // The count is checked beside the set because a set would hide an object that was delivered
  // twice.
  EXPECT_EQ(records.size(), 2500u);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(printed.size(), 2500u);
}

TEST_F(S3rverTest, ObjectsArriveAsTheirPageDoesAndNoPageIsAskedForOnceStopped) {
  server_.add_bucket("paged");
  for (int i = 0; i < 2500; ++i)
    server_.add_object("paged", "p-" + std::to_string(i / 100) + "/k" + std::to_string(i), 1);
  start();
  std::stop_source stop;
  size_t delivered = 0;
  ::testing::internal::CaptureStdout();
  // Stopped while the first page is handed over: that page ends, no second
  // page is fetched, and no error line is printed.
  list_all_objects(
      "paged", "default", session_, loopback_environment(home_, server_.endpoint()),
      [&](S3Object&& record) {
        EXPECT_EQ(record.bucket, "paged");
        // The stop comes at the tenth record, from inside the callback, while the page is still
        // being handed over.
        if (++delivered == 10) stop.request_stop();
      },
      stop.get_token());
  auto printed = lines_of(::testing::internal::GetCapturedStdout());
  // The other 990 records of the first page still arrive. A second page would raise the count
  // above 1000.
  EXPECT_EQ(delivered, 1000u);
  EXPECT_EQ(printed.size(), 1000u);
  // A failure line would start differently, so this shows that the stop was not reported as an
  // error.
  for (const auto& line : printed) EXPECT_TRUE(line.starts_with("Name: Some(")) << line;
}

TEST_F(S3rverTest, ServiceErrorsBecomeOneLineAndAnEmptyList) {
  server_.add_bucket("alpha");
  server_.add_object("alpha", "a", 1700000000);
  start();
  auto env = loopback_environment(home_, server_.endpoint());
  // The server does not know this key id, so both listings made with this environment are refused
  // with status 403.
  env.set("AWS_ACCESS_KEY_ID", "AKIAUNKNOWNKEY");
  env.set("AWS_SECRET_ACCESS_KEY", "do-not-print-me");
  ::testing::internal::CaptureStdout();
  auto buckets = get_all_buckets("default", session_, env);
  auto objects = get_all_objects("alpha", "default", session_, env);
  auto missing =
      get_all_objects("no-such-bucket", "default", session_, loopback_environment(home_, server_.endpoint()));
  auto output = ::testing::internal::GetCapturedStdout();
  auto printed = lines_of(output);

  EXPECT_TRUE(buckets.empty());
  EXPECT_TRUE(objects.empty());
  EXPECT_TRUE(missing.empty());
  ASSERT_EQ(printed.size(), 3u) << output;
  // Only the start is compared here, up to the server's own message, while the last line is
  // compared whole.
  EXPECT_THAT(printed[0], StartsWith("Failed to retrieve buckets. Error: ServiceError { status: 403, code: "
                                     "\"InvalidAccessKeyId\", message: \""));
  EXPECT_THAT(printed[1], StartsWith("Failed to retrieve objects. Error: ServiceError { status: 403, code: "
                                     "\"InvalidAccessKeyId\", message: \""));
  EXPECT_EQ(printed[2],
            "Failed to retrieve objects. Error: ServiceError { status: 404, code: \"NoSuchBucket\", message: \"The "
            "specified bucket does not exist\" }");
  // The error line quotes what the server answered, so this makes sure that neither the key id nor
  // the secret gets into the output by that way.
  EXPECT_THAT(output, ::testing::Not(HasSubstr("AKIAUNKNOWNKEY")));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("do-not-print-me")));
}

TEST_F(S3rverTest, ConfigProfileWithCredentialProcessAndVirtualHostedAddressing) {
  server_.add_bucket("vhosted");
  server_.add_object("vhosted", "k", 1700000000);
  start();
  // The server serves Host: BUCKET.s3.amazonaws.com as that bucket; every
  // connection is steered to it, so nothing leaves the machine.
  home_.write(
      ".aws/config",
      "[profile proc]\n"
      "endpoint_url = http://s3.amazonaws.com\n"
      "credential_process = echo '{\"Version\": 1, \"AccessKeyId\": \"S3RVER\", \"SecretAccessKey\": \"S3RVER\"}'\n"
      "s3 =\n  addressing_style = virtual\n");
  Environment env;
  env.set("HOME", home_.path().string());
  env.set("HTTP_PROXY", "http://127.0.0.1:9");
  // The requests are addressed to a host under amazonaws.com, so that domain has to be exempt from
  // the proxy as well as loopback.
  env.set("NO_PROXY", "127.0.0.1,localhost,amazonaws.com");
  ClientOptions options;
  // The two empty fields before the address match any host and any port, as in curl's connect-to
  // entries. The request keeps its Host header, from which the server takes the bucket.
  options.http.connect_to = {"::127.0.0.1:" + std::to_string(server_.port())};
  // The connection option is given when a session is built, so the fixture's session cannot be
  // used here.
  S3Session steered(options);
  ::testing::internal::CaptureStdout();
  auto records = get_all_objects("vhosted", "proc", steered, env);
  auto output = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(records, ElementsAre(S3Object{"k", "vhosted", 0, {1700000000, 0}, "object"})) << output;
}

TEST_F(S3rverTest, NoCredentialsIsReportedWithoutARequest) {
  start();
  Environment env;
  env.set("HOME", home_.path().string());
  // The endpoint is valid, so the credentials are the only thing missing for profile "nobody".
  env.set("AWS_ENDPOINT_URL", server_.endpoint());
  ::testing::internal::CaptureStdout();
  auto buckets = get_all_buckets("nobody", session_, env);
  auto printed = lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(buckets.empty());
  // The error is a ConfigError and not a ServiceError, so it comes from the client's own setup and
  // not from an answer of the server. ElementsAre also rules out any further line.
  EXPECT_THAT(printed, ElementsAre("Failed to retrieve buckets. Error: ConfigError(\"no credentials for profile "
                                   "\\\"nobody\\\" in the environment, the shared files or a credential_process\")"));
}

}  // namespace
}  // namespace quarvix::s3client
