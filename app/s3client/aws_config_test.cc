/*
 * Tests how INI text, files and environment variables combine into one configuration, and how
 * credential_process commands are run, timed out, stopped, cached and parsed. Tests of the loader
 * build an Environment of their own with HOME in a temporary directory and write the files below
 * it, so the AWS settings of whoever runs them play no part. The process tests run real shell
 * commands and watch their traces outside the call: a process id looked up in /proc, or a file
 * that gains a line per run.
 */
#include "app/s3client/aws_config.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/s3client/aws_files.h"
#include "app/s3client/ini_file.h"
#include "app/s3client/test_support.h"

namespace quarvix::s3client {
namespace {

using testing::TempDir;

TEST(IniFile, ReadsSectionsPropertiesCommentsAndNestedBlocks) {
  auto ini = IniFile::parse(
      "stray = before any section\n"
      "# comment\n"
      "  ; indented comment\r\n"
      "[default]\r\n"
      "aws_access_key_id=AKID\r\n"
      "  Region  :  eu-west-1  \n"
      "s3 =\n"
      "  addressing_style = path\n"
      "\tmax_concurrent_requests=4\n"
      "\n"
      "[ profile   work ]\n"
      "region = us-west-2 # not a comment here\n"
      "key only line\n"
      "[broken\n"
      "lost = yes\n"
      "[default]\n"
      "region = later\n");
  const auto* def = ini.section("default");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(lookup(def, "aws_access_key_id"), "AKID");
  // The second [default] adds to the first one: its region replaces eu-west-1, while the key id
  // read earlier is still there. The file wrote "Region", so key names are also matched in lower
  // case.
  EXPECT_EQ(lookup(def, "region"), "later");
  // Indented lines below an empty "s3 =" become keys of that block, reached by a dotted name.
  EXPECT_EQ(lookup(def, "s3.addressing_style"), "path");
  EXPECT_EQ(lookup(def, "s3.max_concurrent_requests"), "4");
  EXPECT_EQ(lookup(def, "stray"), std::nullopt);
  EXPECT_EQ(lookup(def, "lost"), std::nullopt);
  // The uneven spaces in "[ profile   work ]" do not count.
  const auto* work = config_profile(ini, "work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(lookup(work, "region"), "us-west-2 # not a comment here");
  // These are default and profile work: the repeated header opens no second section and the one
  // without its closing bracket opens none.
  EXPECT_EQ(ini.sections().size(), 2u);
}

TEST(IniFile, ConfigProfilesNeedTheProfilePrefixExceptDefault) {
  auto ini =
      IniFile::parse("[work]\nregion=a\n[profile default]\nregion=b\n[default]\nregion=c\n[profilex]\nregion=d\n");
  EXPECT_EQ(config_profile(ini, "work"), nullptr);
  // With both headers present, [profile default] wins over the plain [default].
  EXPECT_EQ(lookup(config_profile(ini, "default"), "region"), "b");
  EXPECT_EQ(config_profile(ini, "x"), nullptr);
  // The same text read as a credentials file: there the bare header is the profile's name, so
  // [work] is found.
  EXPECT_EQ(lookup(credentials_profile(ini, "work"), "region"), "a");
}

class AwsConfigTest : public ::testing::Test {
 protected:
  // Sets only HOME, so the files are looked for in .aws below the temporary directory. Each call
  // returns a new Environment that a test can extend without affecting the next.
  Environment env() const {
    Environment e;
    e.set("HOME", dir_.path().string());
    return e;
  }
  void write_credentials(std::string_view text) { dir_.write(".aws/credentials", text); }
  void write_config(std::string_view text) { dir_.write(".aws/config", text); }
  TempDir dir_;
};

TEST_F(AwsConfigTest, NothingConfiguredGivesUsEast1AndNoCredentials) {
  auto config = load_aws_config("default", env());
  EXPECT_EQ(config.region, "us-east-1");
  EXPECT_EQ(config.endpoint_url, std::nullopt);
  EXPECT_EQ(config.addressing_style, AddressingStyle::Auto);
  ASSERT_FALSE(config.credentials.has_value());
  EXPECT_EQ(config.credentials.error().kind, S3Error::Kind::Config);
  // The message names the profile, since the user may have several.
  EXPECT_NE(config.credentials.error().message.find("\"default\""), std::string::npos);
}

TEST_F(AwsConfigTest, CredentialChainOrder) {
  // The profile work has keys in both files with different ids, so the id that comes back tells
  // which file was used.
  write_credentials("[work]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n");
  // The profile proc has no keys of its own, so the chain has to go on to its command, whose
  // standard output is the JSON answer.
  write_config(
      "[profile work]\naws_access_key_id = CONFIGKEY\naws_secret_access_key = configsecret\n"
      "[profile cfgonly]\naws_access_key_id = CFGONLY\naws_secret_access_key = s\naws_session_token = tok\n"
      "[profile proc]\ncredential_process = printf '{\"Version\": 1, \"AccessKeyId\": \"PROCKEY\", "
      "\"SecretAccessKey\": \"procsecret\", \"SessionToken\": \"proctoken\"}'\n");
  auto from_file = load_aws_config("work", env());
  ASSERT_TRUE(from_file.credentials.has_value());
  EXPECT_EQ(from_file.credentials->access_key_id, "FILEKEY");
  EXPECT_EQ(from_file.credentials->source, "shared-credentials-file");

  auto from_config = load_aws_config("cfgonly", env());
  ASSERT_TRUE(from_config.credentials.has_value());
  EXPECT_EQ(from_config.credentials->access_key_id, "CFGONLY");
  EXPECT_EQ(from_config.credentials->session_token, "tok");

  auto from_process = load_aws_config("proc", env());
  ASSERT_TRUE(from_process.credentials.has_value()) << from_process.credentials.error().debug();
  EXPECT_EQ(from_process.credentials->access_key_id, "PROCKEY");
  EXPECT_EQ(from_process.credentials->secret_access_key, "procsecret");
  EXPECT_EQ(from_process.credentials->session_token, "proctoken");
  // The debug text must carry neither the secret nor the session token.
  EXPECT_EQ(from_process.credentials->debug().find("procsecret"), std::string::npos);
  EXPECT_EQ(from_process.credentials->debug().find("proctoken"), std::string::npos);

  auto environment = env();
  environment.set("AWS_ACCESS_KEY_ID", "ENVKEY");
  environment.set("AWS_SECRET_ACCESS_KEY", "envsecret");
  environment.set("AWS_SESSION_TOKEN", "envtoken");
  // The environment's keys win even though work has keys in both files.
  auto from_env = load_aws_config("work", environment);
  ASSERT_TRUE(from_env.credentials.has_value());
  EXPECT_EQ(from_env.credentials->access_key_id, "ENVKEY");
  EXPECT_EQ(from_env.credentials->session_token, "envtoken");

  // A key id without its secret is no credential: the files are asked.
  environment = env();
  environment.set("AWS_ACCESS_KEY_ID", "HALF");
  EXPECT_EQ(load_aws_config("work", environment).credentials->access_key_id, "FILEKEY");
}

TEST_F(AwsConfigTest, FilesFromTheEnvironmentVariables) {
  // Both files lie outside .aws, so they can be found only through the two variables.
  auto creds = dir_.write("elsewhere/creds", "[p]\naws_access_key_id=K\naws_secret_access_key=S\n");
  auto cfg = dir_.write("elsewhere/cfg", "[profile p]\nregion = ap-south-1\n");
  auto environment = env();
  environment.set("AWS_SHARED_CREDENTIALS_FILE", creds);
  environment.set("AWS_CONFIG_FILE", cfg);
  auto config = load_aws_config("p", environment);
  EXPECT_EQ(config.region, "ap-south-1");
  ASSERT_TRUE(config.credentials.has_value());
  EXPECT_EQ(config.credentials->access_key_id, "K");

  // No shell is involved here: the loader itself has to replace the "~" with the Environment's
  // HOME.
  environment.set("AWS_CONFIG_FILE", "~/elsewhere/cfg");
  EXPECT_EQ(load_aws_config("p", environment).region, "ap-south-1");
}

TEST_F(AwsConfigTest, CredentialProcessFailuresNeverQuoteTheOutput) {
  struct Case {
    const char* command;
    const char* message_part;
  };
  // The word "leaked" marks what must stay out of the error text; the last row has it in the
  // command rather than in the output. The fourth row prints a valid answer, yet its exit code
  // makes it a failure. 127 is the shell's exit code for a command it cannot find.
  const Case cases[] = {
      {"echo '{\"Version\": 2, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"leaked\"}'", "Version"},
      {"echo 'not json leaked'", "no JSON"},
      {"echo '{\"Version\": 1, \"AccessKeyId\": \"A\"}'", "SecretAccessKey"},
      {"echo '{\"Version\":1,\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"leaked\"}'; exit 3", "exit code 3"},
      {"/nonexistent/command-leaked", "exit code 127"},
  };
  for (const auto& c : cases) {
    auto result = run_credential_process(c.command);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().debug().find("leaked"), std::string::npos) << result.error().debug();
  }
}

// Which value wins, as the AWS CLI decides: the environment first, then the
// profile, where the credentials file's key wins over the config file's.
TEST(AwsConfigPrecedence, AsTheAwsCliHasIt) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // The two commands answer with different key ids, which shows whose command was run.
  const std::string process_a = R"(printf '{"Version":1,"AccessKeyId":"PROC_CREDENTIALS","SecretAccessKey":"s"}')";
  const std::string process_b = R"(printf '{"Version":1,"AccessKeyId":"PROC_CONFIG","SecretAccessKey":"s"}')";
  struct Case {
    const char* label;
    const char* setting;  // region, endpoint, style, requests or key
    Vars env;
    std::string credentials;  // the [p] section's lines
    std::string config;       // the [profile p] section's lines
    const char* expected;
  };
  // Each row puts different values into the competing sources, or the same one into both files
  // where the environment must beat them together. A rejected request limit gives none and not the
  // nearest allowed number: 1 and 1000 are kept, 0, -1 and 1001 are dropped. The row that is not
  // nested sets the key outside the s3 block, where the lookup of "s3.max_concurrent_requests"
  // does not find it.
  const Case cases[] = {
      {"nothing", "region", {}, "", "", "us-east-1"},
      {"config file", "region", {}, "", "region = from-config", "from-config"},
      {"credentials file", "region", {}, "region = from-credentials", "", "from-credentials"},
      {"both files", "region", {}, "region = from-credentials", "region = from-config", "from-credentials"},
      {"AWS_DEFAULT_REGION",
       "region",
       {{"AWS_DEFAULT_REGION", "env-default"}},
       "region = c",
       "region = c",
       "env-default"},
      {"AWS_REGION", "region", {{"AWS_DEFAULT_REGION", "env-default"}, {"AWS_REGION", "env"}}, "", "", "env"},
      {"endpoint, config file", "endpoint", {}, "", "endpoint_url = http://config", "http://config"},
      {"endpoint, both files",
       "endpoint",
       {},
       "endpoint_url = http://credentials",
       "endpoint_url = http://config",
       "http://credentials"},
      {"AWS_ENDPOINT_URL",
       "endpoint",
       {{"AWS_ENDPOINT_URL", "http://env"}},
       "endpoint_url = http://c",
       "",
       "http://env"},
      {"AWS_ENDPOINT_URL_S3",
       "endpoint",
       {{"AWS_ENDPOINT_URL", "http://env"}, {"AWS_ENDPOINT_URL_S3", "http://s3"}},
       "",
       "",
       "http://s3"},
      {"style, both files",
       "style",
       {},
       "s3 =\n  addressing_style = path",
       "s3 =\n  addressing_style = virtual",
       "path"},
      {"requests unset", "requests", {}, "", "region = r", "none"},
      {"requests, config file", "requests", {}, "", "s3 =\n  max_concurrent_requests = 20", "20"},
      {"requests, both files",
       "requests",
       {},
       "s3 =\n  max_concurrent_requests = 4",
       "s3 =\n  max_concurrent_requests = 20",
       "4"},
      {"requests, the lowest and the highest", "requests", {}, "s3 =\n  max_concurrent_requests = 1", "", "1"},
      {"requests, 1000", "requests", {}, "", "s3 =\n  max_concurrent_requests = 1000", "1000"},
      {"requests, 0", "requests", {}, "", "s3 =\n  max_concurrent_requests = 0", "none"},
      {"requests, -1", "requests", {}, "", "s3 =\n  max_concurrent_requests = -1", "none"},
      {"requests, 1001", "requests", {}, "", "s3 =\n  max_concurrent_requests = 1001", "none"},
      {"requests, junk", "requests", {}, "", "s3 =\n  max_concurrent_requests = many", "none"},
      {"requests, a number then junk", "requests", {}, "", "s3 =\n  max_concurrent_requests = 20x", "none"},
      {"requests, not nested", "requests", {}, "", "max_concurrent_requests = 20", "none"},
      {"keys, both files",
       "key",
       {},
       "aws_access_key_id = CREDENTIALS\naws_secret_access_key = s",
       "aws_access_key_id = CONFIG\naws_secret_access_key = s",
       "CREDENTIALS"},
      {"keys, config file only", "key", {}, "", "aws_access_key_id = CONFIG\naws_secret_access_key = s", "CONFIG"},
      {"keys in the environment",
       "key",
       {{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}},
       "aws_access_key_id = CREDENTIALS\naws_secret_access_key = s",
       "",
       "ENV"},
      {"credential_process, both files",
       "key",
       {},
       "credential_process = " + process_a,
       "credential_process = " + process_b,
       "PROC_CREDENTIALS"},
  };
  for (const Case& c : cases) {
    // A new home for each row keeps the files of one row from answering for another. Both files
    // are always written; an empty setting leaves just the section header.
    TempDir home;
    home.write(".aws/credentials", "[p]\n" + c.credentials + "\n");
    home.write(".aws/config", "[profile p]\n" + c.config + "\n");
    Environment env;
    env.set("HOME", home.path().string());
    for (const auto& [name, value] : c.env) env.set(name, value);
    const AwsConfig config = load_aws_config("p", env);
    std::string actual;
    const std::string setting = c.setting;
    // The row's setting name selects the field to compare. A misspelt name would leave the text
    // empty and fail the row, since no row expects an empty value.
    if (setting == "region") actual = config.region;
    if (setting == "endpoint") actual = config.endpoint_url.value_or("none");
    if (setting == "style") actual = addressing_style_name(config.addressing_style);
    if (setting == "requests") {
      actual = config.max_concurrent_requests ? std::to_string(*config.max_concurrent_requests) : "none";
    }
    if (setting == "key") actual = config.credentials ? config.credentials->access_key_id : "no credentials";
    EXPECT_EQ(actual, c.expected) << c.label;
  }
}

TEST(AwsFiles, TildeInBothVariablesAndAHomeWithoutHome) {
  Environment env;
  env.set("HOME", "/home/someone");
  env.set("AWS_SHARED_CREDENTIALS_FILE", "~/creds");
  env.set("AWS_CONFIG_FILE", "~/cfg");
  // The paths are only computed, so this home need not exist.
  EXPECT_EQ(shared_credentials_path(env), "/home/someone/creds");
  EXPECT_EQ(shared_config_path(env), "/home/someone/cfg");

  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string home = entry->pw_dir;
  // With no variables at all, the home directory has to come from the password database.
  Environment no_home;
  EXPECT_EQ(home_directory(no_home), home);
  EXPECT_EQ(shared_credentials_path(no_home), home + "/.aws/credentials");
  EXPECT_EQ(shared_config_path(no_home), home + "/.aws/config");
  no_home.set("AWS_CONFIG_FILE", "~/cfg");
  no_home.set("AWS_SHARED_CREDENTIALS_FILE", "/abs/~/creds");  // only a leading "~" is the home
  EXPECT_EQ(shared_config_path(no_home), home + "/cfg");
  EXPECT_EQ(shared_credentials_path(no_home), "/abs/~/creds");
}

// Whether process `pid` has ended (gone, or a zombie waiting for its parent).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No line to read means that the process is gone and its entry in /proc with it.
  if (!std::getline(stat, line)) return true;
  // The line has the form "42 (sleep) Z 1 ...". The name in parentheses may itself hold spaces and
  // parentheses, so the search goes from the end; in this example the ")" is at index 9 and the
  // state letter at 11.
  auto close = line.rfind(')');
  // A zombie counts as ended because the killed shell can no longer collect its child; whichever
  // process inherits it may do so late or not at all.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Expects the process whose id the command wrote to `pid_file` to end within
// a few seconds (and kills it if not, so that no test leaves it behind).
void expect_child_ended(const std::string& pid_file, std::string_view after) {
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  // A missing or empty file leaves 0 here. It must not reach kill below, where 0 means the
  // caller's whole process group.
  ASSERT_GT(child, 0);
  // The signal takes a moment to act, so the state is polled every 10 ms for up to 5 s. The steady
  // clock keeps a change of the system time from altering the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!has_ended(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more, as the child may have ended after the last poll.
  const bool ended = has_ended(child);
  if (!ended) kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the command's child outlived " << after;
}

TEST(CredentialProcess, TimeoutKillsTheWholeProcessGroup) {
  TempDir dir;
  // The shell writes the id of its background sleep here ("$!"), so the child can still be found
  // once the shell is gone.
  const std::string pid_file = (dir.path() / "child.pid").string();
  // The shell starts a child that would outlive it, then waits.
  const std::string command = "sleep 60 & echo $! > " + pid_file + "; wait";
  const auto started = std::chrono::steady_clock::now();
  auto result = run_credential_process(command, std::chrono::milliseconds(300));
  // The bound lies well above the 300 ms limit and well below the 60 s sleep, so a call that
  // waited for the child would fail here even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "credential_process did not finish within 0.3 s; its process group was killed");
  expect_child_ended(pid_file, "the timeout");
}

TEST(CredentialProcess, AStopRequestEndsTheWholeProcessGroupAtOnce) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  // A command that waits for the user, say a browser sign-in, far beyond the
  // time this test may take.
  const std::string command = "sleep 600 & echo $! > " + pid_file + "; wait";
  std::stop_source stop;
  // The call below blocks this thread, so the stop has to come from another one. The source is
  // declared first because the thread uses it and is joined, on destruction, before the source
  // goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // The timeout is as long as the sleep itself, which leaves the stop request as the only thing
  // that can end the call early.
  auto result = run_credential_process(command, std::chrono::minutes(10), stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, S3Error::Kind::Stopped);
  expect_child_ended(pid_file, "the stop request");

  // Through the profile's chain too, and a stopped answer is not kept.
  std::stop_source already;
  already.request_stop();
  // A stop requested before the call must be noticed as well; otherwise this would wait for the
  // sleep.
  EXPECT_EQ(cached_credential_process("sleep 600", already.get_token()).error().kind, S3Error::Kind::Stopped);
}

TEST(CredentialProcess, AnswersAreKeptUntilShortlyBeforeTheyExpire) {
  using namespace std::chrono;
  // Writes an instant as UTC text: the whole days since 1970 give the date, the remaining seconds
  // the time of day, and any fraction is cut off.
  auto iso = [](system_clock::time_point at) {
    auto seconds = floor<std::chrono::seconds>(at);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day date(days);
    hh_mm_ss time(seconds - days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
  };
  struct Case {
    const char* label;
    std::string expiration;  // "" for none
    int runs_for_three_listings;
  };
  // Taken once, so all expirations are measured from the same moment.
  const auto now = system_clock::now();
  // Three listings need one run when the answer is kept and three when it is not. Five minutes
  // left is already inside the refresh margin, so that answer is fetched anew each time. Answers
  // close to or past their expiry are still returned; they are just not reused.
  const Case cases[] = {
      {"no Expiration", "", 1},
      {"an hour left", iso(now + hours(1)), 1},
      {"inside the margin", iso(now + minutes(5)), 3},
      {"already expired", iso(now - hours(1)), 3},
  };
  for (const Case& c : cases) {
    // The directory's path is part of the command, so each row has a command of its own and cannot
    // be served an answer kept for another row.
    TempDir home;
    const std::string runs = (home.path() / "runs").string();
    std::string json = R"({"Version": 1, "AccessKeyId": "K", "SecretAccessKey": "S")";
    // The key is left out altogether when there is no expiration; an empty string would be a
    // malformed time instead.
    if (!c.expiration.empty()) json += R"(, "Expiration": ")" + c.expiration + "\"";
    json += "}";
    // The command adds a line to the runs file before it prints the answer, so the number of lines
    // is the number of runs. Building the command also writes the answer file, as the write call
    // returns its path.
    home.write(".aws/config", "[default]\ncredential_process = sh -c 'echo run >> " + runs + "; cat " +
                                  home.write("answer.json", json) + "'\n");
    Environment env;
    env.set("HOME", home.path().string());
    for (int listing = 0; listing < 3; ++listing) {
      // The configuration is loaded from scratch each time, so only a kept answer can spare the
      // command a run.
      auto config = load_aws_config("default", env);
      ASSERT_TRUE(config.credentials.has_value()) << c.label << ": " << config.credentials.error().debug();
      EXPECT_EQ(config.credentials->access_key_id, "K");
    }
    std::ifstream in(runs);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    EXPECT_EQ(count, c.runs_for_three_listings) << c.label;
  }
}

TEST(CredentialProcess, OutputThatIsNotTheDocumentedJsonIsAClearError) {
  struct Case {
    const char* output;
    const char* message_part;  // "" when the output is good
  };
  // The two good rows cover a time in UTC and one with a fraction and an offset. 30 February has
  // the right form but is no date, so it is refused like "tomorrow". The Version must be a number,
  // and the array is valid JSON but not an object.
  const Case cases[] = {
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       ""},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05.123+02:00"})", ""},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":5})", "wrong type"},
      {R"({"Version":1,"AccessKeyId":["A"],"SecretAccessKey":"S"})", "wrong type"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":1700000000})", "wrong type"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"tomorrow"})", "ISO 8601"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-02-30T00:00:00Z"})", "ISO 8601"},
      {R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})", "Version"},
      {R"(["Version", 1])", "no JSON object"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_credential_process_output(c.output);
    // An empty message part marks a good output, which must parse and keep its expiration; the
    // checks for failures are then skipped.
    if (*c.message_part == '\0') {
      ASSERT_TRUE(parsed.has_value()) << c.output << ": " << parsed.error().debug();
      EXPECT_TRUE(parsed->expiration.has_value()) << c.output;
      continue;
    }
    ASSERT_FALSE(parsed.has_value()) << c.output;
    EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos) << parsed.error().message;
  }
  // Both good forms name the same kind of instant: 03:04:05Z and 03:04:05+02:00 are two hours apart.
  auto utc = parse_iso8601("2030-01-02T03:04:05Z");
  auto east = parse_iso8601("2030-01-02T03:04:05+02:00");
  ASSERT_TRUE(utc && east);
  // 03:04:05+02:00 is 01:04:05 in UTC, two hours before 03:04:05Z.
  EXPECT_EQ(*utc - *east, std::chrono::hours(2));
  // Years the clock cannot hold: long past, or as good as never.
  const auto now = std::chrono::system_clock::now();
  // Where the system clock counts nanoseconds in 64 bits, as in libstdc++, it reaches from 1677 to
  // 2262. A plain conversion of the year 575 or 9999 would overflow and could land on the wrong
  // side of now.
  const auto long_ago = parse_iso8601("0575-01-02T03:04:05.5+02:00");
  const auto far_ahead = parse_iso8601("9999-12-31T23:59:59Z");
  ASSERT_TRUE(long_ago && far_ahead);
  EXPECT_LT(*long_ago, now);
  // The margin is taken off first, so the far date must still lie far ahead after the subtraction
  // and not wrap around.
  EXPECT_GT(*far_ahead - CREDENTIAL_REFRESH_MARGIN, now + std::chrono::years(100));
}

TEST_F(AwsConfigTest, RegionChain) {
  write_config("[default]\nregion = eu-central-1\n");
  write_credentials("[other]\nregion = sa-east-1\n");
  // One region comes from each file, and a profile that neither file has still gets the default
  // region instead of an error.
  EXPECT_EQ(load_aws_config("default", env()).region, "eu-central-1");
  EXPECT_EQ(load_aws_config("other", env()).region, "sa-east-1");
  EXPECT_EQ(load_aws_config("missing", env()).region, "us-east-1");
  auto environment = env();
  // The variables are added one after the other to the same Environment: the first beats the file,
  // and AWS_REGION then beats the first, which is still set.
  environment.set("AWS_DEFAULT_REGION", "ca-central-1");
  EXPECT_EQ(load_aws_config("default", environment).region, "ca-central-1");
  environment.set("AWS_REGION", "af-south-1");
  EXPECT_EQ(load_aws_config("default", environment).region, "af-south-1");
}

TEST_F(AwsConfigTest, EndpointChainAndAddressingStyle) {
  // "Virtual" is capitalised to show that case does not matter, and the second block is indented
  // deeper to show that any indentation nests.
  write_config(
      "[default]\nendpoint_url = http://127.0.0.1:9000\ns3 =\n  addressing_style = Virtual\n"
      "[profile pathy]\ns3 =\n    addressing_style = path\n");
  auto config = load_aws_config("default", env());
  EXPECT_EQ(config.endpoint_url, "http://127.0.0.1:9000");
  EXPECT_EQ(config.addressing_style, AddressingStyle::Virtual);
  EXPECT_EQ(load_aws_config("pathy", env()).addressing_style, AddressingStyle::Path);
  // A profile inherits nothing from [default]: the endpoint set there does not show up here.
  EXPECT_EQ(load_aws_config("pathy", env()).endpoint_url, std::nullopt);

  auto environment = env();
  // This variable applies to AWS services in general; the S3 one added below is more specific and
  // wins while both are set.
  environment.set("AWS_ENDPOINT_URL", "http://any:1");
  EXPECT_EQ(load_aws_config("default", environment).endpoint_url, "http://any:1");
  environment.set("AWS_ENDPOINT_URL_S3", "http://s3only:2");
  EXPECT_EQ(load_aws_config("default", environment).endpoint_url, "http://s3only:2");
}

}  // namespace
}  // namespace quarvix::s3client
